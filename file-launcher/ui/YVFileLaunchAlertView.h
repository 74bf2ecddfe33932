#pragma once

#include <memory>
#include <string>

class QMessageBox;

// The helper's alerts: a message box with the title as its text and the message as the informative text,
// shown modally on the GUI thread. Closing one does not end the helper.
class YVFileLaunchAlertView
{
public:
    // Queues the alert on the GUI thread and returns at once; callable from any thread.
    static void present(const std::string& title, const std::string& message);
    // The alert's box, not yet shown.
    static std::unique_ptr<QMessageBox> makeAlert(const std::string& title, const std::string& message);
};
