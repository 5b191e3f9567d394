#include "empreinte_du_corps.h"

#include "runtime_error.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <utility>

namespace {

// Pieces from the transfer are a few KiB: handed over a MiB at a time, they cost nothing.
constexpr qsizetype kLot = 1024 * 1024;

} // namespace

EmpreinteDuCorps::EmpreinteDuCorps(qsizetype tenusAuPlus)
    : m_tenusAuPlus(tenusAuPlus), m_travailleur([this] { travailler(); }) {}

EmpreinteDuCorps::~EmpreinteDuCorps() {
    {
        const std::lock_guard verrou(m_verrou);
        m_fin = true;
    }
    m_signal.notify_all();
    m_travailleur.join();
}

void EmpreinteDuCorps::opened(const QString& hostPath) {
    // A new file starts empty. Without a handle of its own on it, the download waits for the
    // hash instead of running ahead.
    std::shared_ptr<const platform::files::ReadFile> corps;
    try {
        corps = platform::files::ReadFile::openWhileWritten(hostPath);
    } catch (const platform::RuntimeError&) {
    }
    restart();
    const std::lock_guard verrou(m_verrou);
    m_corps = std::move(corps);
}

void EmpreinteDuCorps::restart() {
    m_tampon = {};
    m_lot = 0;
    {
        const std::lock_guard verrou(m_verrou);
        m_file.clear();
        m_enFile = 0;
        m_finFile = m_remis = m_lus = 0;
        m_echec = false;
        ++m_tour;
    }
    m_signal.notify_all();
}

void EmpreinteDuCorps::append(QByteArrayView octets) {
    if (m_lot > 0 && m_lot + octets.size() > kLot)
        remettre();
    if (m_lot == 0) {
        {
            const std::lock_guard verrou(m_verrou);
            m_lotDansLeFichier =
                m_corps && (enAttenteDansLeFichier() || m_enFile + kLot > m_tenusAuPlus);
        }
        // A lot's room is taken once, before it would outgrow it.
        if (!m_lotDansLeFichier)
            m_tampon.reserve(std::max(kLot, octets.size()));
    }
    if (!m_lotDansLeFichier)
        m_tampon.append(octets);
    m_lot += octets.size();
}

void EmpreinteDuCorps::remettre() {
    if (m_lot == 0)
        return;
    std::unique_lock verrou(m_verrou);
    if (!m_lotDansLeFichier) {
        const auto place = [this] {
            return m_enFile == 0 || m_enFile + m_tampon.size() <= m_tenusAuPlus;
        };
        if (!m_corps)
            m_signal.wait(verrou, place);
        // Held only right after the bytes before it: none may be waiting in the file.
        if (place() && !enAttenteDansLeFichier()) {
            m_enFile += m_tampon.size();
            m_remis += m_tampon.size();
            m_finFile = m_remis;
            m_file.push_back(std::exchange(m_tampon, {}));
            m_lot = 0;
            verrou.unlock();
            m_signal.notify_all();
            return;
        }
    }
    // In the file already, since the transfer wrote it before telling.
    m_remis += m_lot;
    m_lot = 0;
    m_tampon = {};
    verrou.unlock();
    m_signal.notify_all();
}

bool EmpreinteDuCorps::enAttenteDansLeFichier() const {
    return m_finFile < m_remis && m_lus < m_remis;
}

bool EmpreinteDuCorps::aJour() const {
    return m_tourHache == m_tour && !m_occupe && m_file.empty() && (m_echec || m_lus == m_remis);
}

std::optional<EmpreinteTelechargee> EmpreinteDuCorps::resultat() {
    remettre();
    std::unique_lock verrou(m_verrou);
    m_signal.wait(verrou, [this] { return aJour(); });
    if (m_echec)
        return std::nullopt;
    return EmpreinteTelechargee{m_empreinte.octets(), m_empreinte.empreinte()};
}

std::optional<EmpreinteTelechargee> EmpreinteDuCorps::attendreResultat() {
    remettre();
    if (QCoreApplication::instance()) {
        QEventLoop boucle;
        std::unique_lock verrou(m_verrou);
        if (!aJour()) {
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

void EmpreinteDuCorps::travailler() {
    QByteArray lecture; // the bytes read back from the file, a lot at a time
    std::unique_lock verrou(m_verrou);
    for (;;) {
        m_signal.wait(verrou, [this] {
            return m_fin || m_tourHache != m_tour || !m_file.empty() ||
                   (m_lus < m_remis && !m_echec);
        });
        if (m_fin)
            return;
        const uint64_t tour = m_tour;
        m_occupe = true;
        if (m_tourHache != tour) {
            m_tourHache = tour;
            verrou.unlock();
            m_empreinte.recommencer();
            verrou.lock();
        } else if (!m_file.empty()) {
            const QByteArray octets = std::move(m_file.front());
            m_file.pop_front();
            const bool utile = !m_echec;
            verrou.unlock();
            if (utile)
                m_empreinte.ajouter(octets);
            verrou.lock();
            if (tour == m_tour) {
                m_enFile -= octets.size();
                m_lus += octets.size();
            }
        } else {
            // The next bytes are in the file only.
            const uint64_t debut = m_lus;
            const qsizetype n = qsizetype(std::min<uint64_t>(kLot, m_remis - m_lus));
            const std::shared_ptr<const platform::files::ReadFile> corps = m_corps;
            verrou.unlock();
            lecture.resize(n);
            bool lu = false;
            try {
                lu = corps->readExactly(debut, lecture.data(), size_t(n));
            } catch (const platform::RuntimeError&) {
            }
            if (lu)
                m_empreinte.ajouter(lecture);
            verrou.lock();
            if (tour == m_tour) {
                if (lu)
                    m_lus += uint64_t(n);
                else
                    m_echec = true;
            }
        }
        m_occupe = false;
        if (aJour() && m_auRepos)
            std::exchange(m_auRepos, {})();
        m_signal.notify_all();
    }
}
