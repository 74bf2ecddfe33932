/*
 * Lays out a single title label that stretches across the row inside fixed margins.
 */
#include "app/ui/widgets/YVFAQCell.h"

#include <QHBoxLayout>
#include <QLabel>

YVFAQCell::YVFAQCell(QWidget* parent) : QWidget(parent), title_(new QLabel(this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->addWidget(title_, 1);
}
