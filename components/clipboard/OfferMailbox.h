// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "components/clipboard/ClipboardBackend.h"
#include "components/clipboard/PipeTransfer.h"

#include <mutex>
#include <optional>

// Hands our newest clipboard content from the GUI thread to the thread that owns the X
// selection, and wakes that thread out of its poll. Only the newest content counts: an offer
// not yet taken is replaced by the next one.
class OfferMailbox
{
public:
    OfferMailbox()
        : m_wake(clipboard::MakeWakeDescriptor())
    { }
    OfferMailbox(const OfferMailbox &) = delete;
    OfferMailbox &operator=(const OfferMailbox &) = delete;

    // False when the system gave no event descriptor: nothing can be woken.
    bool Usable() const { return bool(m_wake); }
    // For the owning thread's poll: readable when there is something to take or to stop for.
    int Descriptor() const { return m_wake.Get(); }

    void Post(ClipboardContent content)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_content = std::move(content);
        }
        Wake();
    }

    // Wakes the owning thread without content, e.g. for it to stop.
    void Wake()
    {
        if (m_wake)
            clipboard::Wake(m_wake.Get());
    }

    // On the owning thread once the descriptor is readable: clears the wake-up and takes the
    // content posted since, if any.
    std::optional<ClipboardContent> Take()
    {
        clipboard::ClearWake(m_wake.Get());
        std::optional<ClipboardContent> content;
        const std::lock_guard lock(m_mutex);
        content.swap(m_content);
        return content;
    }

private:
    clipboard::UniqueFd m_wake;
    std::mutex m_mutex;
    std::optional<ClipboardContent> m_content;
};
