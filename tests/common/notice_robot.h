#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

class fBox;

// Answers the program's notices (TibBox) the way a user does, so that code which shows a
// notice and waits for it can run inside a test.
//
// While a NoticeRobot lives it watches the notice box every 5 ms (also inside the modal wait
// of TibBox). Each notice that appears on screen is recorded once. A notice that waits for an
// answer is then answered with the next queued answer, by a real mouse click on the button or
// a real key press; with the queue empty it clicks button 0. After an answer that leaves the
// notice waiting (Escape without button 1, a tick of the check box, ...) the next answer is used
// on the next look. Notices shown without waiting (titles beginning with "aide") are recorded
// but left on screen unless setAnswerNonWaiting(true).
//
//     NoticeRobot robot;
//     robot.click("Oui");                  // or click(1), close(), press(Qt::Key_Escape)
//     fenetre.lancer();                    // shows "Lancer la mise à jour" and waits
//     ASSERT_EQ(robot.count(), 1);
//     EXPECT_EQ(robot.last().title, "Lancer la mise à jour");
//
// For notices that appear later (from a timer, after a transfer), waitForNotices(n) lets events
// run until n notices have been seen. A caption or index that matches no visible button is a
// test failure (ADD_FAILURE); the robot then clicks button 0 so that the test does not hang.
// Use one robot at a time.
class NoticeRobot : public QObject {
    Q_OBJECT
public:
    struct Notice {
        QString title;       // the window caption, leading spaces kept ("Avis" for an empty title)
        QString text;        // the message exactly as passed to TibBox (CR LF line breaks)
        QStringList buttons; // captions of the visible buttons, in index order (0, 1, 2)
        int icon = 0;        // icon slot shown, 1 to 13
        bool waiting = true; // false for a box shown without waiting
        QStringList answers; // what the robot did to it: "click 1", "close", "key Escape", "act"
    };

    explicit NoticeRobot(QObject* parent = nullptr);
    ~NoticeRobot() override;

    // Queued answers, used in order. Each returns the robot for chaining.
    NoticeRobot& click(int index);              // mouse click on button `index`
    NoticeRobot& click(const QString& caption); // mouse click on the visible button so captioned
    NoticeRobot& close();                       // the system close command, Alt+F4 (TibBox gives 2)
    // A key press (and release) on the control that has the focus in the box, button 0 after
    // the box is shown: Qt::Key_Return, Qt::Key_Escape, Qt::Key_Space, Qt::Key_F1, Qt::Key_Tab...
    NoticeRobot& press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // Anything else, done to the waiting box (tick its check box, start another notice, ...).
    NoticeRobot& act(std::function<void(fBox&)> action);

    // Also answer the boxes that do not wait (default: only record them).
    void setAnswerNonWaiting(bool answer) { m_answerNonWaiting = answer; }

    const QList<Notice>& notices() const { return m_notices; }
    int count() const { return int(m_notices.size()); }
    // The last notice seen; fails the test (and returns an empty record) when there is none.
    const Notice& last() const;
    int pendingAnswers() const { return int(m_answers.size()); }

    // Lets events run until `count` notices in all have been seen; false on time-out.
    bool waitForNotices(int count, int timeoutMs = 10000);

    // Forgets the notices seen and the answers still queued.
    void clear();

private:
    struct Answer {
        enum Kind { Index, Caption, Close, Key, Act } kind;
        int index = 0;
        QString caption;
        int key = 0;
        Qt::KeyboardModifiers modifiers;
        std::function<void(fBox&)> action;
    };

    void look();
    void answer(fBox& box);

    QTimer m_timer;
    QList<Notice> m_notices;
    QList<Answer> m_answers;
    int m_lastCall = 0;
    int m_answering = 0; // the call being answered, against re-entry from nested event loops
    bool m_answerNonWaiting = false;
};
