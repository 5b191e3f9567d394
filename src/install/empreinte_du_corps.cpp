#include "empreinte_du_corps.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <utility>

namespace {

// Pieces from the transfer are a few KiB: handed over a MiB at a time, they cost nothing.
constexpr qsizetype kLot = 1024 * 1024;
// A download faster than the hash waits here rather than fill the memory (8 MiB).
constexpr qsizetype kEnFileMax = 8 * kLot;

} // namespace

EmpreinteDuCorps::EmpreinteDuCorps() : m_travailleur([this] { travailler(); }) {}

EmpreinteDuCorps::~EmpreinteDuCorps() {
    {
        const std::lock_guard verrou(m_verrou);
        m_fin = true;
    }
    m_signal.notify_all();
    m_travailleur.join();
}

void EmpreinteDuCorps::restart() {
    m_tampon.clear();
    confier({true, {}});
}

void EmpreinteDuCorps::append(QByteArrayView octets) {
    // A lot is handed over before it would outgrow its room: the room is taken once a lot.
    if (!m_tampon.isEmpty() && m_tampon.size() + octets.size() > kLot)
        confier({false, std::exchange(m_tampon, {})});
    if (m_tampon.isEmpty())
        m_tampon.reserve(std::max(kLot, octets.size()));
    m_tampon.append(octets);
}

EmpreinteTelechargee EmpreinteDuCorps::resultat() {
    if (!m_tampon.isEmpty())
        confier({false, std::exchange(m_tampon, {})});
    std::unique_lock verrou(m_verrou);
    m_signal.wait(verrou, [this] { return m_file.empty() && !m_occupe; });
    return {m_empreinte.octets(), m_empreinte.empreinte()};
}

EmpreinteTelechargee EmpreinteDuCorps::attendreResultat() {
    if (!m_tampon.isEmpty())
        confier({false, std::exchange(m_tampon, {})});
    if (QCoreApplication::instance()) {
        QEventLoop boucle;
        std::unique_lock verrou(m_verrou);
        if (!m_file.empty() || m_occupe) {
            m_auRepos = [&boucle] {
                QMetaObject::invokeMethod(&boucle, &QEventLoop::quit, Qt::QueuedConnection);
            };
            verrou.unlock();
            boucle.exec(); // the queued quit ends it, even when posted before it began
            verrou.lock();
            m_auRepos = {};
        }
    }
    return resultat();
}

void EmpreinteDuCorps::confier(Travail travail) {
    std::unique_lock verrou(m_verrou);
    m_signal.wait(verrou, [this] { return m_enFile < kEnFileMax; });
    m_enFile += travail.octets.size();
    m_file.push_back(std::move(travail));
    verrou.unlock();
    m_signal.notify_all();
}

void EmpreinteDuCorps::travailler() {
    std::unique_lock verrou(m_verrou);
    for (;;) {
        m_signal.wait(verrou, [this] { return m_fin || !m_file.empty(); });
        if (m_fin)
            return;
        Travail travail = std::move(m_file.front());
        m_file.pop_front();
        m_occupe = true;
        verrou.unlock();
        if (travail.recommencer)
            m_empreinte.recommencer();
        else
            m_empreinte.ajouter(travail.octets);
        verrou.lock();
        m_enFile -= travail.octets.size();
        m_occupe = false;
        if (m_file.empty() && m_auRepos)
            std::exchange(m_auRepos, {})();
        m_signal.notify_all();
    }
}
