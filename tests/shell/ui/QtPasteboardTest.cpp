// The GUI program's pasteboard on the application's clipboard (offscreen).
#include "app/shell/ui/YVQtPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>

#include <gtest/gtest.h>

namespace {

TEST(QtPasteboard, ALinkReplacesWhatWasCopiedBefore)
{
    // Text already on the clipboard shows that setString replaces it rather than adding to it.
    QGuiApplication::clipboard()->setText(QStringLiteral("earlier"));
    YVQtPasteboard pasteboard;
    YVPasteboard::setGeneralPasteboard(&pasteboard);
    YVPasteboard::generalPasteboard().setString("https://drive.example/l/AbC");
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "https://drive.example/l/AbC");
    // The general pasteboard is a pointer to a local object, so it is reset before that object
    // goes.
    YVPasteboard::setGeneralPasteboard(nullptr);
}

} // namespace
