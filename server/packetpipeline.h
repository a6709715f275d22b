#pragma once

#include "rotgeralbase/base/podbuffer.h"

#include <QtGlobal>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

class PacketWriter;

// Cells read from the database, as the packet will write them: a tag byte, then for a text
// its length and UTF-8 bytes, for a number its 8 bytes. Rows of a packet's columns, in order.
class CellBlock
{
public:
    enum Tag : char { Null, Text, Number };

    void null() { m_bytes.push_back(Null); }
    void text(const char *data, qsizetype length)
    {
        const quint32 n = quint32(length);
        char *p = grow(1 + sizeof n + std::size_t(length));
        *p++ = Text;
        std::memcpy(p, &n, sizeof n);
        std::memcpy(p + sizeof n, data, std::size_t(length));
    }
    void number(double value)
    {
        char *p = grow(1 + sizeof value);
        *p++ = Number;
        std::memcpy(p, &value, sizeof value);
    }

    int rows = 0;

    // Writes the rows to the packet.
    void writeTo(PacketWriter &packet, int columns) const;
    void clear()
    {
        m_bytes.clear();
        rows = 0;
    }

private:
    // Room for `bytes` more, left as it is: every cell writes all of its bytes.
    char *grow(std::size_t bytes) { return m_bytes.extend(bytes); }

    PodBuffer<char> m_bytes;
};

// The rows of a long packet are read on the request's thread and written out as JSON on one
// thread more, a block of rows at a time, so that the reading of the next rows and the writing
// of the last ones overlap. A packet of a block or less is written on the request's thread
// alone. Whatever fails on either side fails the request: the writer's failure is raised on
// the reader's side at its next block or at finish.
class PacketPipeline
{
public:
    static constexpr int kBlockRows = 4096;

    PacketPipeline(PacketWriter &packet, int columns);
    ~PacketPipeline(); // stops the writing thread if finish was not reached
    PacketPipeline(const PacketPipeline &) = delete;
    PacketPipeline &operator=(const PacketPipeline &) = delete;

    CellBlock &block() { return m_filling; }
    void rowDone()
    {
        if (++m_filling.rows == kBlockRows)
            handOver();
    }
    // Every row read: waits until all are written.
    void finish();

private:
    void handOver();
    void run();
    void rethrow();

    PacketWriter &m_packet;
    const int m_columns;
    CellBlock m_filling;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<CellBlock> m_queue;
    std::vector<CellBlock> m_spare; // written blocks, kept for their memory
    bool m_last = false; // no more blocks come
    bool m_stop = false; // the reader gave up
    std::exception_ptr m_failure;
};
