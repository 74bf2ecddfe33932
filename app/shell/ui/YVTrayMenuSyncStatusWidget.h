#pragma once

#include <QWidget>

class QLabel;
class YVTrayMenuSyncStatusView;

// The status row drawn as a widget of 310 by 52: the state image (or the syncing animation's frame), the
// title line in bold and the detail line, each cut at the end with its whole text in the tooltip. A tray
// menu cannot host it (the tray shows the row as its first action); it serves where a row is shown in a
// window and for the row's screenshot.
class YVTrayMenuSyncStatusWidget final : public QWidget
{
public:
    static constexpr int kWidth = 310;
    static constexpr int kHeight = 52;

    explicit YVTrayMenuSyncStatusWidget(const YVTrayMenuSyncStatusView& row, QWidget* parent = nullptr);

    // Draws the row's current fields.
    void refresh();

private:
    const YVTrayMenuSyncStatusView& row_;
    QLabel* image_;
    QLabel* title_;
    QLabel* details_;
};
