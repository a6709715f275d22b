#pragma once

#include <QByteArray>

#include <atomic>
#include <mutex>

// How far one request's work has got, written by the worker that runs it and read by the
// thread that owns the client connections, which tells a client that asked for it.
//
// A cancellation counts its invoices twice, once as each is archived and once as it is
// deleted; done() is half of that, so it reaches total() as the last one is deleted.
class WorkProgress
{
public:
    // The request asked for progress lines: its id's JSON text.
    void arm(const QByteArray &id)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_id = id;
        m_armed = true;
    }
    bool armed(QByteArray *id) const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_armed && id)
            *id = m_id;
        return m_armed;
    }

    // The work counts `invoices`, each archived then deleted: done() starts again at 0.
    void begin(qint64 invoices)
    {
        m_steps.store(0, std::memory_order_relaxed);
        m_total.store(invoices, std::memory_order_relaxed);
    }
    // One invoice archived or deleted (from a row the statement reads).
    void step(qint64 count = 1) { m_steps.fetch_add(count, std::memory_order_relaxed); }

    qint64 total() const { return m_total.load(std::memory_order_relaxed); }
    qint64 done() const
    {
        const qint64 total = this->total();
        const qint64 done = m_steps.load(std::memory_order_relaxed) / 2;
        return done < total ? done : total;
    }

private:
    mutable std::mutex m_mutex;
    QByteArray m_id;
    bool m_armed = false;
    std::atomic<qint64> m_total{0};
    std::atomic<qint64> m_steps{0};
};
