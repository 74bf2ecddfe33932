#pragma once

#include <functional>
#include <string>

// The detail view shown beside the conflict alert: the file's name, both paths, both sizes and dates, and
// the apply-to-all check box. A plain record: the windows lay it out, the headless program only logs it.
class YVConflictView
{
public:
    struct Rect
    {
        double x = 0;
        double y = 0;
        double width = 0;
        double height = 0;
    };

    // The texts the view shows.
    struct Fields
    {
        std::string fileNameTextField;
        std::string localFileInfoTextField;
        std::string serverFileInfoTextField;
        std::string timeTextField;
        std::string serverTimeTextField;
    };

    using CheckBoxAction = std::function<void(int state)>;

    explicit YVConflictView(const Rect& frame) : frame_(frame) {}

    const Rect& frame() const { return frame_; }
    Fields& view() { return fields_; }
    const Fields& view() const { return fields_; }

    // Called with the apply-to-all box's state (1 = ticked) whenever it changes.
    void setCallbackCheckBoxAction(CheckBoxAction action) { checkBoxAction_ = std::move(action); }
    // What the alert calls when the user changes the box.
    void checkBoxChanged(int state) const
    {
        if (checkBoxAction_)
            checkBoxAction_(state);
    }

private:
    Rect frame_;
    Fields fields_;
    CheckBoxAction checkBoxAction_;
};
