// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/DialogSeam.h"

#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QString>

#include <deque>
#include <functional>
#include <stdexcept>

// Answers the program's modal boxes and dialogs in the order a test queues the answers, and
// keeps what each box showed. A box nobody answered fails the test's expectations.
class ScriptedDialogs : public DialogSeam
{
public:
    struct Seen {
        QString objectName;
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
    };

    using Answer = std::function<int(QDialog &)>;

    void Queue(Answer answer) { m_answers.push_back(std::move(answer)); }

    // Presses a message box button the way a user would: by its caption, Enter (the default
    // button) or Esc (the escape button).
    void Press(const QString &caption)
    {
        Queue([caption](QDialog &dialog) {
            auto &box = dynamic_cast<QMessageBox &>(dialog);
            for (QAbstractButton *button : box.buttons()) {
                if (button->text() == caption) {
                    button->click();
                    return box.result();
                }
            }
            throw std::logic_error("no such button");
        });
    }
    void PressEnter()
    {
        Queue([](QDialog &dialog) {
            auto &box = dynamic_cast<QMessageBox &>(dialog);
            box.defaultButton()->click();
            return box.result();
        });
    }
    void PressEscape()
    {
        Queue([](QDialog &dialog) {
            auto &box = dynamic_cast<QMessageBox &>(dialog);
            box.escapeButton()->click();
            return box.result();
        });
    }
    // Accepts or rejects any dialog after letting the test fill it in.
    void Accept(std::function<void(QDialog &)> fill = {})
    {
        Queue([fill](QDialog &dialog) {
            if (fill)
                fill(dialog);
            return static_cast<int>(QDialog::Accepted);
        });
    }
    void Reject()
    {
        Queue([](QDialog &) { return static_cast<int>(QDialog::Rejected); });
    }

    int Run(QDialog &dialog) override
    {
        Seen seen {dialog.objectName(), dialog.windowTitle(), {}, QMessageBox::NoIcon};
        if (auto *box = qobject_cast<QMessageBox *>(&dialog)) {
            seen.text = box->text();
            seen.icon = box->icon();
        }
        shown.push_back(seen);
        if (m_answers.empty()) {
            ++unanswered;
            return QDialog::Rejected;
        }
        Answer answer = std::move(m_answers.front());
        m_answers.pop_front();
        return answer(dialog);
    }

    std::deque<Seen> shown;
    int unanswered = 0;
    bool AllAnswered() const { return m_answers.empty(); }

private:
    std::deque<Answer> m_answers;
};
