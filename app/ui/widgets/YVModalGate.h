#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QPointer>

class QDialog;
class YVGuiThreadReceiver;

// Where the application's modal dialogs run: on the GUI thread, one above the other, each of them ended
// without an answer when the engine stops (abortModal). A caller on another thread waits for the GUI
// thread's answer, or gets kNoAnswer once the gate is shut (the program's loop has ended).
//
// An abort ends only a dialog that was already up when it was asked for: the stop's end is queued, and a
// question the next pass opens before it runs belongs to that pass.
//
// Made on the GUI thread after the QApplication; exec on the GUI thread, the rest from any thread.
class YVModalGate
{
public:
    // The answer of a dialog ended without a button (the conflict alert's "closed").
    static constexpr int kNoAnswer = -1000;

    YVModalGate();
    ~YVModalGate();
    YVModalGate(const YVModalGate&) = delete;
    YVModalGate& operator=(const YVModalGate&) = delete;

    // Runs `dialog` application-modally and returns its result code; kNoAnswer when it was aborted.
    int exec(QDialog& dialog);
    // Runs `show` on the GUI thread and returns its result: at once there; from another thread after the
    // GUI thread answered, or kNoAnswer when the gate is (or gets) shut first.
    int call(std::function<int()> show);
    // Runs `block` on the GUI thread later; dropped once the gate is shut.
    void post(std::function<void()> block);
    // Ends the topmost of the dialogs running now without an answer (queued on the GUI thread); one opened
    // after this call is left up.
    void abortModal();
    // The loop has ended: waiting callers get kNoAnswer, later calls too.
    void shutDown();

    bool isGuiThread() const;
    // The dialog that runs on top, if any (GUI thread).
    QDialog* activeDialog() const;

private:
    struct Hub;
    struct Running
    {
        QPointer<QDialog> dialog;
        // Its place in the order of opening, from 1.
        std::uint64_t opened = 0;
    };

    // The topmost running dialog among the first `openedBefore` opened (GUI thread).
    QDialog* runningOpenedBefore(std::uint64_t openedBefore) const;

    std::shared_ptr<Hub> hub_;
    // Runs the posted blocks on the GUI thread; they pass under the hub's mutex.
    std::unique_ptr<YVGuiThreadReceiver> receiver_;
    // GUI thread only: the running dialogs, innermost last.
    std::vector<Running> running_;
    // How many dialogs have been opened; read from any thread.
    std::atomic<std::uint64_t> opened_{0};
};
