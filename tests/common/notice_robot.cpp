/*
 * Plays the part of the user for a notice box: a timer polls the box, look() records each call
 * number it has not just seen, then passes the box to answer() once it is exposed. The click(),
 * close(), press() and act() methods only queue answers; answer() takes one from the front at a
 * time and turns it into mouse, key or callback action. Two call numbers steer this: m_lastCall
 * keeps a notice from being recorded on each tick, and m_answering marks the one being answered.
 */
#include "notice_robot.h"

#include "fbox.h"
#include "tibbox.h"

#include <QKeySequence>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

NoticeRobot::NoticeRobot(QObject* parent) : QObject(parent) {
    m_timer.setInterval(5);
    connect(&m_timer, &QTimer::timeout, this, &NoticeRobot::look);
    m_timer.start();
}

NoticeRobot::~NoticeRobot() = default;

NoticeRobot& NoticeRobot::click(int index) {
    m_answers.append({Answer::Index, index, {}, 0, {}, {}});
    return *this;
}

NoticeRobot& NoticeRobot::click(const QString& caption) {
    m_answers.append({Answer::Caption, 0, caption, 0, {}, {}});
    return *this;
}

NoticeRobot& NoticeRobot::close() {
    m_answers.append({Answer::Close, 0, {}, 0, {}, {}});
    return *this;
}

NoticeRobot& NoticeRobot::press(int key, Qt::KeyboardModifiers modifiers) {
    m_answers.append({Answer::Key, 0, {}, key, modifiers, {}});
    return *this;
}

NoticeRobot& NoticeRobot::act(std::function<void(fBox&)> action) {
    m_answers.append({Answer::Act, 0, {}, 0, {}, std::move(action)});
    return *this;
}

const NoticeRobot::Notice& NoticeRobot::last() const {
    // Static, because the caller gets a reference that must outlive this call.
    static const Notice none;
    if (m_notices.isEmpty()) {
        ADD_FAILURE() << "no notice was shown";
        return none;
    }
    return m_notices.last();
}

bool NoticeRobot::waitForNotices(int count, int timeoutMs) {
    // Counts from the last clear(), not from this call: with two notices already recorded,
    // waitForNotices(2) returns at once.
    return QTest::qWaitFor([&] { return m_notices.size() >= count; }, timeoutMs);
}

// m_lastCall stays as it is, so a notice still on screen is not recorded again; answer() therefore
// has to cope with an empty record.
void NoticeRobot::clear() {
    m_notices.clear();
    m_answers.clear();
}

void NoticeRobot::look() {
    fBox* box = fenetreAvis();
    if (!box || !box->isVisible())
        return;
    // The call number tells one showing from the next, even with the same title and text. Zero
    // stands for no call here and in m_answering.
    if (box->appel() != m_lastCall) {
        m_lastCall = box->appel();
        Notice notice;
        notice.title = box->windowTitle();
        notice.text = box->texte();
        for (int k = 0; k < 3; ++k) {
            if (!box->cmd(k)->isHidden())
                notice.buttons << box->cmd(k)->text();
        }
        notice.icon = box->icone();
        notice.waiting = box->enAttente();
        m_notices.append(notice);
    }
    // Sending an answer can run a nested event loop in which the timer comes back here. The test
    // is for this call's number, so a different notice opened by the answer can still be answered.
    if (m_answering == box->appel() || (!box->enAttente() && !m_answerNonWaiting))
        return;
    // A user answers once the box is on screen (exposure is asynchronous).
    if (!box->windowHandle() || !box->windowHandle()->isExposed())
        return;
    // The number is taken before answering, since the answer may change what the box shows;
    // resetting it lets a notice that still waits take another answer on a later tick.
    m_answering = box->appel();
    answer(*box);
    m_answering = 0;
}

void NoticeRobot::answer(fBox& box) {
    const Answer next =
        m_answers.isEmpty() ? Answer{Answer::Index, 0, {}, 0, {}, {}} : m_answers.takeFirst();
    QStringList forgotten; // the notice was cleared from the record while on screen
    QStringList& done = m_notices.isEmpty() ? forgotten : m_notices.last().answers;
    QPushButton* button = nullptr;
    switch (next.kind) {
    case Answer::Index:
        if (next.index >= 0 && next.index < 3 && !box.cmd(next.index)->isHidden())
            button = box.cmd(next.index);
        else
            ADD_FAILURE() << "notice \"" << box.windowTitle().toStdString()
                          << "\" has no visible button " << next.index;
        break;
    case Answer::Caption:
        // The first visible match wins. The whole text is compared, including any & that marks a
        // mnemonic.
        for (int k = 0; k < 3 && !button; ++k) {
            if (!box.cmd(k)->isHidden() && box.cmd(k)->text() == next.caption)
                button = box.cmd(k);
        }
        if (!button)
            ADD_FAILURE() << "notice \"" << box.windowTitle().toStdString() << "\" has no button \""
                          << next.caption.toStdString() << "\"";
        break;
    case Answer::Close:
    case Answer::Key: {
        const int key = next.kind == Answer::Close ? int(Qt::Key_F4) : next.key;
        const Qt::KeyboardModifiers modifiers =
            next.kind == Answer::Close ? Qt::AltModifier : next.modifiers;
        // The key and its modifiers are joined into one value for the text, so press(Qt::Key_A,
        // Qt::ControlModifier) is recorded as "key Ctrl+A" whatever the platform.
        done << (next.kind == Answer::Close
                     ? QStringLiteral("close")
                     : QStringLiteral("key ") +
                           QKeySequence(key | int(modifiers)).toString(QKeySequence::PortableText));
        QWidget* target = box.focusWidget() ? box.focusWidget() : &box;
        QTest::keyClick(target, Qt::Key(key), modifiers);
        return;
    }
    case Answer::Act:
        done << QStringLiteral("act");
        next.action(box);
        return;
    }
    if (!button)
        button = box.cmd(0);
    // Noted before the click, because handling the click may let look() append to m_notices, which
    // can invalidate the reference. The first three characters of the object name are dropped: a
    // name such as "cmd1" would give "click 1".
    done << QStringLiteral("click %1").arg(button->objectName().mid(3));
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
}
