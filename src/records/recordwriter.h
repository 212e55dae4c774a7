#pragma once

#include <QtGlobal>

#include <chrono>

// Appends whole records to an open file, as every recording of the tool does (the
// window's capture, datatool record): each write(2) stays inside one page of the file
// and ends on a record boundary, so that even a SIGKILL in the middle of a write leaves
// no partial record (for record sizes that divide the page, as the device's 32 bytes
// do); the data reach the disk (fdatasync) about once a second and at finish, so a
// power cut loses about the last second. A write that fails part-way is cut back to
// the last whole record. Not thread-safe; the descriptor stays the caller's.
class RecordWriter
{
public:
    // written: bytes of whole records the file holds already.
    RecordWriter(int fd, int recordSize, qint64 written = 0);

    // Appends size bytes of whole records. On failure false with *error the errno;
    // *accepted (when given) gets the bytes of whole records that did reach the file.
    bool append(const char *data, qint64 size, int *error, qint64 *accepted = nullptr);
    // Flushes everything to the disk; false with *error on failure.
    bool finish(int *error);
    qint64 written() const { return m_written; }

private:
    int m_fd;
    qint64 m_recordSize;
    qint64 m_written;
    std::chrono::steady_clock::time_point m_lastSync = std::chrono::steady_clock::now();
};
