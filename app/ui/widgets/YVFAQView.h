#pragma once

#include "app/ui/model/YVFAQQuestion.h"

#include <QWidget>

#include <functional>
#include <vector>

class QListWidget;

// The FAQ pane: the nine questions of the help site; a click opens the question's page and counts the
// question's statistics event. GUI thread.
class YVFAQView final : public QWidget
{
public:
    using Opener = std::function<void(const std::string& url)>;

    explicit YVFAQView(Opener opener = {}, QWidget* parent = nullptr);

    const std::vector<YVFAQQuestion>& questions() const { return questions_; }
    QListWidget& tableView() { return *tableView_; }
    // Opens the question of the row (what a click on the row does).
    void openQuestion(int row);

private:
    std::vector<YVFAQQuestion> questions_;
    QListWidget* tableView_;
    Opener opener_;
};
