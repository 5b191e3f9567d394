// A stand-in for Korvane in the demo and the end-to-end tests: one window titled "Korvane" that
// shows the version written in "version.txt" beside the executable. The update archive carries
// a newer version.txt, so the restarted program shows what the update brought.
//
// With $KORVANE_JOURNAL set, it appends "started <pid> <version>" and "closed <pid>" lines to
// that file, so a test can tell that the old one was asked to close and the new one started,
// and "ended <pid> <version>" as it ends, with the version that version.txt holds then.
//
// As a real Korvane may close, for the tests: `--fermeture-lente N` takes N seconds to close
// once asked (it saves its work meanwhile, its window still up); `--question` asks its user
// "Enregistrer les modifications ?" in a box titled "Korvane - Enregistrer" and closes only
// when the answer is "Oui" or "Non" ("Annuler" keeps it open).
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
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

struct Fermeture {
    int secondes = 0;      // the time it takes to close
    bool question = false; // asks its user first
};

class Fenetre : public QWidget {
public:
    Fenetre(const QString& version, Fermeture fermeture) : m_fermeture(fermeture) {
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
        if (m_fermant) {
            event->ignore();
            return;
        }
        if (m_fermeture.question) {
            QMessageBox boite(QMessageBox::Question, QStringLiteral("Korvane - Enregistrer"),
                              QStringLiteral("Enregistrer les modifications ?"),
                              QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
            boite.setDefaultButton(QMessageBox::Yes);
            if (boite.exec() == QMessageBox::Cancel) {
                event->ignore();
                return;
            }
        }
        note(QStringLiteral("closed %1").arg(QCoreApplication::applicationPid()));
        if (m_fermeture.secondes > 0) {
            m_fermant = true;
            event->ignore();
            // exit, not quit: quit would ask this window to close again, and be refused.
            QTimer::singleShot(m_fermeture.secondes * 1000, qApp,
                               [] { QCoreApplication::exit(0); });
            return;
        }
        event->accept();
    }

private:
    Fermeture m_fermeture;
    bool m_fermant = false;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Fermeture fermeture;
    const QStringList args = app.arguments();
    if (const qsizetype i = args.indexOf(QStringLiteral("--fermeture-lente"));
        i > 0 && i + 1 < args.size())
        fermeture.secondes = args[i + 1].toInt();
    fermeture.question = args.contains(QStringLiteral("--question"));
    const QString version = readVersion();
    note(QStringLiteral("started %1 %2").arg(QCoreApplication::applicationPid()).arg(version));
    Fenetre fenetre(version, fermeture);
    fenetre.show();
    const int status = app.exec();
    note(QStringLiteral("ended %1 %2").arg(QCoreApplication::applicationPid()).arg(readVersion()));
    return status;
}
