#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace yvuitest {

// Pumps the GUI thread's events until `done` holds or `milliseconds` passed; true when done.
inline bool processEventsUntil(const std::function<bool()>& done, int milliseconds = 5000)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > milliseconds)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Answers modal dialogs as they come up: every few milliseconds the active modal widget is handed to
// `answer`, which clicks one of its buttons (or leaves it up by returning false).
class ModalAnswerer
{
public:
    using Answer = std::function<bool(QWidget& modal)>;

    explicit ModalAnswerer(Answer answer) : answer_(std::move(answer))
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* modal = QApplication::activeModalWidget();
            if (modal && modal != handled_ && modal->isVisible() && answer_(*modal))
                handled_ = modal;
        });
        timer_.start(5);
    }

private:
    Answer answer_;
    // Cleared when the answered dialog goes: the next one may be made at the same address.
    QPointer<QWidget> handled_;
    QTimer timer_;
};

// True when the image has more than one colour: something was drawn.
inline bool rendered(const QImage& image)
{
    if (image.isNull())
        return false;
    const auto first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != first)
                return true;
        }
    }
    return false;
}

} // namespace yvuitest
