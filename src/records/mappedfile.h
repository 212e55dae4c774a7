#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

// A file's bytes, read-only, for as long as any owner holds the shared pointer.
//
// Regular files are memory-mapped: nothing is copied into the heap and a file larger
// than memory opens at once. Files that report size 0 but have content (those of
// /proc) are read as a stream into memory instead, up to a limit. Devices, FIFOs and
// directories are refused, since they would be read forever or not at all.
//
// If another program truncates a mapped file, touching a page past its new end would
// raise SIGBUS. A process-wide handler catches that for every live mapping: it maps a
// page of zeros in place, so the access reads zeros instead of killing the process,
// and records that the file shrank. shrank() then tells the owner.
class MappedFile
{
public:
    ~MappedFile();
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;

    // The system's text for an errno value.
    static QString systemText(int error);

    // path is the file name as the system spells it (bytes, not necessarily UTF-8).
    // On failure returns null with *error set to the file's name and the system's text
    // ("not a regular file" for devices and FIFOs, with *notRegular set).
    static std::shared_ptr<const MappedFile> open(const QByteArray &path, QString *error, bool *notRegular = nullptr);

    // The first fileBytes of the file at path (none when path is empty), followed by
    // extraBytes that fill writes, as one read-only run of memory. The file part stays
    // mapped (guarded as open() guards it); only the rest takes memory, anonymous and
    // made at once, so adding to a large file never needs a copy of the file. Null with
    // *error set when the file cannot be opened or the memory cannot be had.
    static std::shared_ptr<const MappedFile> openExtended(const QByteArray &path, qint64 fileBytes, qint64 extraBytes,
                                                          const std::function<void(char *)> &fill, QString *error);

    // A run of length bytes at fixed addresses that shows a stream as it grows: the
    // file fileFd from its start, up to the page where fileBytes ends (all of the run
    // while fileBytes < 0), then the memory file memFd from its start, which holds the
    // rest of the file's last page followed by what came after. Both are mapped
    // shared, so what is written to them later shows through without a copy; only
    // bytes written already may be read. Null with *error set on failure. The
    // descriptors stay the caller's.
    static std::shared_ptr<const MappedFile> mapStream(int fileFd, qint64 fileBytes, int memFd, qint64 length,
                                                       QString *error);

    const char *data() const { return m_data; }
    qint64 size() const { return m_size; }
    bool isMapped() const { return m_slot >= 0; }
    // Made by mapStream (a capture while it grows).
    bool isStream() const { return m_stream; }
    // True once the file is shorter than when it was opened (seen by a caught SIGBUS
    // or by the file's current size); bytes past the new end read as zeros.
    bool shrank() const;
    // Asks the system to read [offset, offset + length) ahead. A mapping reads ahead
    // only where asked: sampling a huge file then touches a page a sample, not a
    // read-ahead window each.
    void willNeed(qint64 offset, qint64 length) const;
    // Maps [offset, offset + length) in, as far as the file is in memory already, in one
    // call: a reader about to go through it then takes no page fault per page.
    void populate(qint64 offset, qint64 length) const;
    // Gives back the whole pages of the file's part within [offset, offset + length): a
    // reader that streams through the file keeps its memory flat. They are read from the
    // file again when next touched, so this changes nothing that anyone reads.
    void release(qint64 offset, qint64 length) const;
    // Copies [offset, offset + length) to out. A stream's parts are read from their
    // files, which maps no page: going through a long capture that way costs no page
    // table work, which costs more than the copy where it is slow (virtual machines).
    // Bytes that cannot be read (a file cut short) read as zeros, as in the mapping.
    void read(qint64 offset, qint64 length, char *out) const;
    // The file's current size, or -1 when it cannot be asked.
    qint64 currentSize() const;

private:
    MappedFile() = default;

    const char *m_data = nullptr;
    qint64 m_size = 0;
    qint64 m_fileBytes = 0; // of m_size, those mapped from the file
    qint64 m_mapLength = 0; // what munmap releases
    int m_fd = -1;
    int m_slot = -1;
    QByteArray m_streamed; // the content of a size-0 file read as a stream
    bool m_stream = false;  // made by mapStream: longer than what is written
    // A stream's own copies of its descriptors, for read(), and where its file part ends.
    int m_streamFileFd = -1, m_streamMemFd = -1;
    qint64 m_streamFilePart = 0;
};
