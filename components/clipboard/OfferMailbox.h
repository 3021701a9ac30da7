// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "components/clipboard/ClipboardBackend.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <optional>

// Hands our newest clipboard content from the GUI thread to the thread that owns the X
// selection, and wakes that thread out of its poll. Only the newest content counts: an offer
// not yet taken is replaced by the next one.
class OfferMailbox
{
public:
    OfferMailbox()
        : m_wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    { }
    ~OfferMailbox()
    {
        if (m_wake >= 0)
            close(m_wake);
    }
    OfferMailbox(const OfferMailbox &) = delete;
    OfferMailbox &operator=(const OfferMailbox &) = delete;

    // False when the system gave no event descriptor: nothing can be woken.
    bool Usable() const { return m_wake >= 0; }
    // For the owning thread's poll: readable when there is something to take or to stop for.
    int Descriptor() const { return m_wake; }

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
        if (m_wake < 0)
            return;
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = write(m_wake, &one, sizeof one);
    }

    // On the owning thread once the descriptor is readable: clears the wake-up and takes the
    // content posted since, if any.
    std::optional<ClipboardContent> Take()
    {
        std::uint64_t count;
        [[maybe_unused]] const auto got = read(m_wake, &count, sizeof count);
        std::optional<ClipboardContent> content;
        const std::lock_guard lock(m_mutex);
        content.swap(m_content);
        return content;
    }

private:
    int m_wake;
    std::mutex m_mutex;
    std::optional<ClipboardContent> m_content;
};
