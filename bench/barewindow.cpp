// The floor of a window program's start: a Qt main window with a title and nothing else.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("bare Qt main window"));
    window.resize(228, 106);
    window.show();
    return QApplication::exec();
}
