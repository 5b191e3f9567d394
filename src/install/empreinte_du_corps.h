#pragma once

#include "files.h"
#include "signature.h"
#include "transfer.h"

#include <QByteArray>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// The body of a download hashed as the transfer writes it, on a thread of its own: the hash runs
// while the next bytes arrive instead of after the last one. A download faster than the hash is
// not held back: past a few MiB held, the bytes are left in the file and the hash reads them
// back from it when it gets there.
class EmpreinteDuCorps final : public platform::BodyObserver {
public:
    // Bytes held for the worker at most (8 MiB); past them, the next ones are left in the file.
    static constexpr qsizetype kTenusAuPlus = 8 * 1024 * 1024;

    explicit EmpreinteDuCorps(qsizetype tenusAuPlus = kTenusAuPlus);
    ~EmpreinteDuCorps();
    EmpreinteDuCorps(const EmpreinteDuCorps&) = delete;
    EmpreinteDuCorps& operator=(const EmpreinteDuCorps&) = delete;

    void opened(const QString& hostPath) override;
    void restart() override;
    void append(QByteArrayView octets) override;
    // Once every byte given has been hashed: their count and hash since the last restart. None
    // when bytes left in the file could not be read back.
    std::optional<EmpreinteTelechargee> resultat();
    // The same, the window's events running while the last bytes are hashed (GUI thread).
    std::optional<EmpreinteTelechargee> attendreResultat();

private:
    void remettre();
    bool enAttenteDansLeFichier() const; // bytes in the file only, not yet hashed (lock held)
    bool aJour() const;                  // every byte handed over is hashed (lock held)
    void travailler();

    const qsizetype m_tenusAuPlus;

    // The transfer's side: the lot being gathered, its bytes or only their count.
    QByteArray m_tampon;
    qsizetype m_lot = 0;
    bool m_lotDansLeFichier = false;

    std::mutex m_verrou;
    std::condition_variable m_signal;
    std::shared_ptr<const platform::files::ReadFile> m_corps; // the file, read back
    std::deque<QByteArray> m_file;                            // bytes before m_finFile
    qsizetype m_enFile = 0;
    uint64_t m_finFile = 0; // where the bytes held end; those after it, up to m_remis, are
                            // in the file only
    uint64_t m_remis = 0;   // bytes handed over since the restart
    uint64_t m_lus = 0;     // bytes the worker has hashed since the restart
    uint64_t m_tour = 0;    // restarts so far; the worker's hash is of m_tourHache
    uint64_t m_tourHache = 0;
    bool m_echec = false; // bytes of the file could not be read back
    bool m_occupe = false;
    bool m_fin = false;
    std::function<void()> m_auRepos; // told once the worker is idle
    EmpreinteEnCours m_empreinte;    // the worker's, read once it is idle
    std::thread m_travailleur;
};
