// yv_window_shot OUT.png WINDOW [X Y WIDTH HEIGHT]: the picture of an X window (its id, or "root" with the
// rectangle to take of the screen) as the display shows it, saved as a PNG. The tour's camera: it runs as a
// process of its own, beside the program it looks at.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    if (argc != 3 && argc != 7)
        return 2;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return 1;
    const std::string window = argv[2];
    const WId id = window == "root" ? 0 : static_cast<WId>(std::strtoul(argv[2], nullptr, 0));
    const QPixmap picture = argc == 7 ? screen->grabWindow(id, std::atoi(argv[3]), std::atoi(argv[4]),
                                                           std::atoi(argv[5]), std::atoi(argv[6]))
                                      : screen->grabWindow(id);
    return !picture.isNull() && picture.save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
