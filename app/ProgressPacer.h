// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QElapsedTimer>
#include <QProgressBar>

// Keeps a progress bar's value exact at every step while repainting it only every few tens of
// milliseconds: a loop that runs without the event loop must repaint the bar itself, but
// repainting it for each of a hundred thousand quick steps costs more than the steps.
class ProgressPacer
{
public:
    static constexpr int IntervalMs = 40;

    explicit ProgressPacer(QProgressBar &bar)
        : m_bar(bar)
        , m_updatesWere(bar.updatesEnabled())
    {
        // The bar repaints itself from setValue when it judges the change visible; with updates
        // off only Step's paced repaint reaches the screen.
        m_bar.setUpdatesEnabled(false);
        m_sinceRepaint.start();
    }
    ~ProgressPacer() { m_bar.setUpdatesEnabled(m_updatesWere); }
    ProgressPacer(const ProgressPacer &) = delete;
    ProgressPacer &operator=(const ProgressPacer &) = delete;

    // Sets the value; repaints when the last repaint is long enough ago or the bar is full.
    void Step(int value)
    {
        m_bar.setValue(value);
        if (m_sinceRepaint.elapsed() < IntervalMs && value < m_bar.maximum())
            return;
        m_bar.setUpdatesEnabled(true);
        m_bar.repaint();
        m_bar.setUpdatesEnabled(false);
        m_sinceRepaint.start();
    }

private:
    QProgressBar &m_bar;
    bool m_updatesWere;
    QElapsedTimer m_sinceRepaint;
};
