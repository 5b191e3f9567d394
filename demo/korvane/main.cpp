// A stand-in for Korvane in the demo and the end-to-end tests: one window titled "Korvane" that
// shows the version written in "version.txt" beside the executable. The update archive carries
// a newer version.txt, so the restarted program shows what the update brought.
//
// With $KORVANE_JOURNAL set, it appends "started <pid> <version>" and "closed <pid>" lines to
// that file, so a test can tell that the old one was asked to close and the new one started.
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace {

QString readVersion() {
    QFile file(QCoreApplication::applicationDirPath() + QStringLiteral("/version.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("(version inconnue)");
    return QString::fromLatin1(file.readAll()).trimmed();
}

void note(const QString& line) {
    const QString path = qEnvironmentVariable("KORVANE_JOURNAL");
    if (path.isEmpty())
        return;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write((line + QLatin1Char('\n')).toUtf8());
}

class Fenetre : public QWidget {
public:
    explicit Fenetre(const QString& version) {
        setWindowTitle(QStringLiteral("Korvane"));
        setFixedSize(420, 200);
        setStyleSheet(QStringLiteral("background: rgb(38, 70, 110); color: white;"));
        auto* nom = new QLabel(QStringLiteral("Korvane"));
        nom->setAlignment(Qt::AlignCenter);
        nom->setStyleSheet(QStringLiteral("font: bold 28pt 'Liberation Sans';"));
        auto* ver = new QLabel(QStringLiteral("Version ") + version);
        ver->setAlignment(Qt::AlignCenter);
        ver->setObjectName(QStringLiteral("version"));
        ver->setStyleSheet(QStringLiteral("font: 14pt 'Liberation Sans';"));
        auto* chemin = new QLabel(QCoreApplication::applicationFilePath());
        chemin->setAlignment(Qt::AlignCenter);
        chemin->setStyleSheet(
            QStringLiteral("font: 8pt 'Liberation Sans'; color: rgb(190, 205, 225);"));
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(nom);
        layout->addWidget(ver);
        layout->addWidget(chemin);
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        note(QStringLiteral("closed %1").arg(QCoreApplication::applicationPid()));
        event->accept();
    }
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString version = readVersion();
    note(QStringLiteral("started %1 %2").arg(QCoreApplication::applicationPid()).arg(version));
    Fenetre fenetre(version);
    fenetre.show();
    return app.exec();
}
