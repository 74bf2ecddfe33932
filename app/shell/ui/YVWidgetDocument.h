#pragma once

#include "app/shell/YVDocument.h"

#include <QPointer>
#include <QWidget>

#include <memory>

// A document whose window is a QWidget: shown raised and active; a window the user closes closes the
// document. The document owns its window.
class YVWidgetDocument : public YVDocument
{
public:
    YVWidgetDocument(std::string type, std::unique_ptr<QWidget> window);
    ~YVWidgetDocument() override;

    QWidget* window() const { return window_.get(); }

protected:
    void showWindow() override;
    void closeWindow() override;

private:
    std::unique_ptr<QWidget> window_;
    std::unique_ptr<QObject> closeWatcher_;
};
