#pragma once

#include "signature.h"
#include "transfer.h"

#include <QByteArray>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// The body of a download hashed as the transfer writes it, on a thread of its own: the hash runs
// while the next bytes arrive instead of after the last one.
class EmpreinteDuCorps final : public platform::BodyObserver {
public:
    EmpreinteDuCorps();
    ~EmpreinteDuCorps();
    EmpreinteDuCorps(const EmpreinteDuCorps&) = delete;
    EmpreinteDuCorps& operator=(const EmpreinteDuCorps&) = delete;

    void restart() override;
    void append(QByteArrayView octets) override;
    // Once every byte given has been hashed: their count and hash since the last restart.
    EmpreinteTelechargee resultat();
    // The same, the window's events running while the last bytes are hashed (GUI thread).
    EmpreinteTelechargee attendreResultat();

private:
    struct Travail {
        bool recommencer = false;
        QByteArray octets;
    };
    void confier(Travail travail);
    void travailler();

    QByteArray m_tampon; // small pieces, handed over together
    std::mutex m_verrou;
    std::condition_variable m_signal;
    std::deque<Travail> m_file;
    qsizetype m_enFile = 0; // bytes handed over and not yet hashed
    bool m_occupe = false;
    bool m_fin = false;
    std::function<void()> m_auRepos; // told once the worker is idle
    EmpreinteEnCours m_empreinte;    // the worker's, read once it is idle
    std::thread m_travailleur;
};
