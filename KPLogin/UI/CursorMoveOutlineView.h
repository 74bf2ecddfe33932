#pragma once

#include <QTreeView>

#include <functional>

namespace kpui {

// A tree the keyboard moves through: steps skip group rows (rows with children), Home and End only scroll,
// Return sends the choose action.
class CursorMoveOutlineView : public QTreeView
{
public:
    explicit CursorMoveOutlineView(QWidget* parent = nullptr);

    std::function<void()> doubleAction;

    void moveNextStep(bool directionFlag);
    void moveNextPage(bool directionFlag);
    int selectedRow() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QModelIndex indexOfRow(int row) const;
    int rowCount() const;
};

} // namespace kpui
