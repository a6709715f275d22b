/*
 * Turns blocks of encoded cells into packet rows, on a second thread once a block fills up. The
 * reader fills m_filling without a lock; handOver moves it into m_queue, run writes it out and
 * returns the emptied-out block through m_spare. One mutex guards the queue, the spares, the flags
 * and m_failure, and one condition variable signals their changes. With 10000 rows, two blocks of
 * 4096 are handed over and finish queues the remaining 1808.
 */
#include "packetpipeline.h"

#include "rotgeralbase/net/datapacket.h"

namespace {

// Blocks read ahead of the writer at most: the reader waits beyond that, so a slow writer costs
// a few blocks of memory, not the whole packet twice.
constexpr std::size_t kMaxQueued = 4;

} // namespace

void CellBlock::writeTo(PacketWriter &packet, int columns) const
{
    const char *p = m_bytes.data();
    for (int r = 0; r < rows; ++r) {
        packet.beginRow();
        for (int c = 0; c < columns; ++c) {
            switch (*p++) {
            case Null:
                packet.cellNull();
                break;
            case Text: {
                quint32 n;
                // Copied out, since a length after a tag and text of any size may sit unaligned.
                std::memcpy(&n, p, sizeof n);
                p += sizeof n;
                packet.cellUtf8(p, qsizetype(n));
                p += n;
                break;
            }
            case Number: {
                double value;
                std::memcpy(&value, p, sizeof value);
                p += sizeof value;
                packet.cellNumber(value);
                break;
            }
            }
        }
        packet.endRow();
    }
}

PacketPipeline::PacketPipeline(PacketWriter &packet, int columns)
    : m_packet(packet), m_columns(columns)
{}

PacketPipeline::~PacketPipeline()
{
    if (m_thread.joinable()) {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            // Stop outranks the queue in run: blocks still waiting are dropped, but one being
            // written is completed before the join returns.
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
}

void PacketPipeline::rethrow()
{
    if (m_failure) {
        std::exception_ptr failure = m_failure;
        m_failure = nullptr;
        std::rethrow_exception(failure);
    }
}

void PacketPipeline::handOver()
{
    if (!m_thread.joinable())
        m_thread = std::thread([this] { run(); });
    CellBlock next;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // A failed writer takes no more blocks, so without m_failure here a full queue would wait
        // forever.
        m_changed.wait(lock, [this] { return m_queue.size() < kMaxQueued || m_failure; });
        rethrow();
        m_queue.push_back(std::move(m_filling));
        if (!m_spare.empty()) {
            next = std::move(m_spare.back());
            m_spare.pop_back();
        }
    }
    m_changed.notify_all();
    // A spare still carries its old row count; left at 4096, rowDone's equality test would miss
    // the next full block.
    next.clear();
    m_filling = std::move(next);
}

void PacketPipeline::finish()
{
    if (!m_thread.joinable()) {
        m_filling.writeTo(m_packet, m_columns);
        m_filling.clear();
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_filling.rows > 0)
            m_queue.push_back(std::move(m_filling));
        m_last = true;
    }
    m_changed.notify_all();
    m_thread.join();
    rethrow();
}

void PacketPipeline::run()
{
    for (;;) {
        CellBlock block;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return m_stop || m_last || !m_queue.empty(); });
            // After m_last the queue is still drained; only an empty one ends the thread.
            if (m_stop || m_queue.empty())
                return;
            block = std::move(m_queue.front());
            m_queue.pop_front();
        }
        m_changed.notify_all();
        try {
            block.writeTo(m_packet, m_columns);
        } catch (...) {
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_failure = std::current_exception();
            }
            m_changed.notify_all();
            return;
        }
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_spare.push_back(std::move(block));
    }
}
