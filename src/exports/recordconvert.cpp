/*
 * Writes a range of records as NumPy, HDF5 or MATLAB. write() clamps the range and picks the
 * writer; each writer works in a lambda given to safesave, whose result says whether the export
 * succeeded. NumPy and HDF5 keep the records whole as structured rows, while MATLAB gets one
 * variable per field. The writers ask going between pieces and intact() after the last read, since
 * a source cut short reads as zeros instead of failing.
 */
#include "exports/recordconvert.h"

#include "records/safesave.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <hdf5.h>
#include <matio.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace convert {

namespace {

constexpr qsizetype SLICE = qsizetype(1) << 16; // a multiple of HDF5's chunk

QString systemText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// A source cut by another program while it was read gave zeros for what it lost: the
// export is a failure, before the file takes its name.
bool intact(const RecordTable &table, QString *error)
{
    // A table without a file() has nothing that can shrink, so it passes.
    if (table.file() && table.file()->shrank()) {
        *error = QCoreApplication::translate("exports", "数据文件在导出期间被其他程序截断");
        return false;
    }
    return true;
}

// The codes are little-endian with the width in bytes. The records are written unconverted, so
// each code must match how its field lies in the record.
const char *npyType(FieldType t)
{
    switch (t) {
    case FieldType::U32: return "<u4";
    case FieldType::I32: return "<i4";
    case FieldType::U16: return "<u2";
    case FieldType::F32: return "<f4";
    case FieldType::F64: return "<f8";
    }
    return "";
}

// Builds the whole header in memory first, because its padding and its length bytes depend on the
// finished text, then streams the records behind it.
bool writeNpy(const RecordTable &table, qsizetype first, qsizetype count, const QByteArray &path, QString *error,
              const std::function<bool(qsizetype)> &going)
{
    // The records are written as they are: the layout is packed, so the structured
    // dtype below describes their bytes exactly.
    QByteArray header = "{'descr': [";
    for (const RecordField &f : table.layout().fields())
        header += "('" + f.name.toLatin1() + "', '" + npyType(f.type) + "'), ";
    // Drops the comma and space left after the last field.
    header.chop(2);
    header += "], 'fortran_order': False, 'shape': (" + QByteArray::number(qint64(count)) + ",), }";
    // Eight bytes of magic and version, two of header length, and one for the newline that ends
    // the header.
    const qsizetype unpadded = 10 + header.size() + 1;
    // Pads so that the records start at a multiple of 64. A header of 100 gives 111, so 17 spaces
    // and the newline make it 118, and 10 + 118 is 128. The outer remainder keeps a length that
    // already fits from getting 64 spaces more.
    header += QByteArray((64 - unpadded % 64) % 64, ' ') + '\n';
    // The length is passed because the last byte is a zero, which would otherwise be taken for the
    // end of the string.
    QByteArray preamble("\x93NUMPY\x01\x00", 8);
    // Low byte first: 118 becomes 0x76 0x00. Two bytes hold at most 65535.
    preamble += char(header.size() & 0xff);
    preamble += char(header.size() >> 8);
    preamble += header;
    return safesave::saveWith(path, [&](QIODevice &out, QString *e) {
        if (!safesave::writeAll(out, preamble.constData(), preamble.size(), e))
            return false;
        const int size = table.layout().size();
        std::vector<char> gathered;
        for (qsizetype done = 0; done < count; done += SLICE) {
            if (going && !going(done)) {
                *e = QStringLiteral("stopped");
                return false;
            }
            // 150000 records go as 65536, 65536 and 18928.
            const qsizetype n = std::min(SLICE, count - done);
            table.populate(first + done, n);
            if (!safesave::writeAll(out, table.contiguous(first + done, n, gathered), n * size, e))
                return false;
            table.release(first + done, n);
        }
        return intact(table, e);
    }, error);
}

// These serve both as the types in the file and as the types in memory for H5Dwrite, so rows pass
// unconverted and both ways of writing below put down the same bytes.
hid_t hdf5Type(FieldType t)
{
    switch (t) {
    case FieldType::U32: return H5T_STD_U32LE;
    case FieldType::I32: return H5T_STD_I32LE;
    case FieldType::U16: return H5T_STD_U16LE;
    case FieldType::F32: return H5T_IEEE_F32LE;
    case FieldType::F64: return H5T_IEEE_F64LE;
    }
    return H5T_STD_U32LE;
}

// HDF5 identifiers closed when they go.
struct H5Id
{
    // Negative when the call that should have made it failed, and then not closed. Locals are
    // destroyed in reverse order, so a file declared first closes last. A copy of this struct
    // would close the same id twice.
    hid_t id;
    herr_t (*close)(hid_t);
    ~H5Id()
    {
        if (id >= 0)
            close(id);
    }
};

// Attaches one UTF-8 string to object. HDF5 has no string type of size 0, so an empty text is
// stored with size 1.
bool writeAttribute(hid_t object, const char *name, const QByteArray &text)
{
    H5Id type{H5Tcopy(H5T_C_S1), H5Tclose};
    H5Tset_size(type.id, std::max<size_t>(1, size_t(text.size())));
    H5Tset_cset(type.id, H5T_CSET_UTF8);
    H5Id space{H5Screate(H5S_SCALAR), H5Sclose};
    H5Id attribute{H5Acreate2(object, name, type.id, space.id, H5P_DEFAULT, H5P_DEFAULT), H5Aclose};
    return attribute.id >= 0 && H5Awrite(attribute.id, type.id, text.isEmpty() ? "" : text.constData()) >= 0;
}

// Writes one dataset, "records", with a row for each record, and hangs the layout's name, the
// source and the record count on it as attributes.
bool writeHdf5(const RecordTable &table, qsizetype first, qsizetype count, const Options &options, const QByteArray &path,
               QString *error, const std::function<bool(qsizetype)> &going)
{
    return safesave::saveByName(path, [&](const QByteArray &temp, QString *e) {
        // HDF5 1.10 can crash at exit after a close that failed (a full disk): the
        // library is not torn down at exit; failures are said here, once.
        H5dont_atexit();
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
        const RecordLayout &layout = table.layout();
        auto failed = [&] {
            *e = errno ? systemText(errno) : QCoreApplication::translate("exports", "HDF5 写入失败");
            return false;
        };
        H5Id file{H5Fcreate(temp.constData(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT), H5Fclose};
        if (file.id < 0)
            return failed();
        // The compound has the record's size and the fields' offsets, so a row of the dataset is
        // exactly the bytes of a record.
        H5Id type{H5Tcreate(H5T_COMPOUND, size_t(layout.size())), H5Tclose};
        for (const RecordField &f : layout.fields())
            H5Tinsert(type.id, f.name.toLatin1().constData(), size_t(f.offset), hdf5Type(f.type));
        // A dataset with an unlimited maximum must be chunked, which the properties below provide.
        const hsize_t dims[1] = {hsize_t(count)}, maxDims[1] = {H5S_UNLIMITED};
        H5Id space{H5Screate_simple(1, dims, maxDims), H5Sclose};
        H5Id properties{H5Pcreate(H5P_DATASET_CREATE), H5Pclose};
        // 150000 records give chunks of 65536 and 1000 records one chunk of 1000. An empty range
        // gets 1, because HDF5 refuses a chunk of length 0.
        const hsize_t chunk[1] = {hsize_t(std::clamp<qsizetype>(count, 1, 65536))};
        H5Pset_chunk(properties.id, 1, chunk);
        // Filters run in the order they are set: shuffle first brings the bytes of equal rank
        // together, which deflate then packs better.
        if (options.compress) {
            H5Pset_shuffle(properties.id);
            H5Pset_deflate(properties.id, 4);
        }
        H5Id dataset{H5Dcreate2(file.id, "records", type.id, space.id, H5P_DEFAULT, properties.id, H5P_DEFAULT), H5Dclose};
        if (dataset.id < 0)
            return failed();
        const int size = layout.size();
        const qsizetype perChunk = qsizetype(chunk[0]);
        std::vector<char> gathered;

        for (qsizetype done = 0; done < count;) {
            // A chunk is either 65536 records or the whole range, so done is a multiple of SLICE
            // here and going is asked before each chunk.
            if (done % SLICE == 0 && going && !going(done)) {
                *e = QStringLiteral("stopped");
                return false;
            }
            table.populate(first + done, std::min(perChunk, count - done));
            const char *from = table.contiguous(first + done, std::min(perChunk, count - done), gathered);
            // Whole uncompressed chunks go straight from the records to the file; HDF5
            // would otherwise gather each into a buffer of its own first.
            if (!options.compress && count - done >= perChunk) {
                // A chunk written directly must be whole. Of 150000 records, those at offsets 0
                // and 65536 go this way and the last 18928 through H5Dwrite; 1000 records are one
                // whole chunk and take a single direct write.
                const hsize_t offset[1] = {hsize_t(done)};
                if (H5Dwrite_chunk(dataset.id, H5P_DEFAULT, 0, offset, size_t(perChunk) * size_t(size), from) < 0)
                    return failed();
            } else {
                const hsize_t start[1] = {hsize_t(done)}, n[1] = {hsize_t(std::min(perChunk, count - done))};
                // The memory side counts n records from the start of the buffer, while the
                // selection in space puts them at row done of the dataset.
                H5Id memory{H5Screate_simple(1, n, nullptr), H5Sclose};
                H5Sselect_hyperslab(space.id, H5S_SELECT_SET, start, nullptr, n, nullptr);
                if (H5Dwrite(dataset.id, type.id, memory.id, space.id, H5P_DEFAULT, from) < 0)
                    return failed();
            }
            const qsizetype n = std::min(perChunk, count - done);
            table.release(first + done, n);
            done += n;

        }
        if (!writeAttribute(dataset.id, "layout", layout.name().toUtf8()) || !writeAttribute(dataset.id, "source", options.source.toUtf8()))
            return failed();
        // Native byte order in memory; HDF5 converts it to the little-endian type of the
        // attribute.
        const quint64 records = quint64(count);
        H5Id scalar{H5Screate(H5S_SCALAR), H5Sclose};
        H5Id attribute{H5Acreate2(dataset.id, "record_count", H5T_STD_U64LE, scalar.id, H5P_DEFAULT, H5P_DEFAULT), H5Aclose};
        if (attribute.id < 0 || H5Awrite(attribute.id, H5T_NATIVE_UINT64, &records) < 0)
            return failed();
        // Pushes buffered data out while an error can still be returned; the closes in ~H5Id drop
        // their results.
        if (H5Fflush(file.id, H5F_SCOPE_GLOBAL) < 0)
            return failed();
        return intact(table, e);
    }, error);
}

// Turns the records into columns, reading the range once for each field. note tells which MATLAB
// version the file is for, and is set before any writing.
bool writeMat(const RecordTable &table, qsizetype first, qsizetype count, const QByteArray &path, QString *error, QString *note,
              const std::function<bool(qsizetype)> &going)
{
    const RecordLayout &layout = table.layout();
    // The version belongs to the whole file and is fixed when it is created, so one field over
    // MAT5_LIMIT moves all of them to 7.3.
    bool fits = true;
    for (const RecordField &f : layout.fields())
        fits &= qint64(count) * fieldTypeSize(f.type) <= MAT5_LIMIT;
    if (note)
        *note = fits ? QStringLiteral("MATLAB 5 (-v6 and later)") : QStringLiteral("MATLAB 7.3 (HDF5): a variable does not fit in MATLAB 5");
    return safesave::saveByName(path, [&](const QByteArray &temp, QString *e) {
        mat_t *mat = Mat_CreateVer(temp.constData(), nullptr, fits ? MAT_FT_MAT5 : MAT_FT_MAT73);
        if (!mat) {
            *e = errno ? systemText(errno) : QCoreApplication::translate("exports", "MAT 文件无法创建");
            return false;
        }
        // Closes the file on the early returns; the normal way out takes the pointer back and
        // checks the close itself.
        std::unique_ptr<mat_t, int (*)(mat_t *)> closing(mat, Mat_Close);
        // One field at a time, so memory holds one column (or, for 7.3, one slice of it).
        const qsizetype step = fits ? std::max<qsizetype>(count, 1) : SLICE;
        // Counts values over all columns, not records.
        qsizetype done = 0;
        const qsizetype total = count * layout.fieldCount();
        for (int f = 0; f < layout.fieldCount(); ++f) {
            const RecordField &field = layout.fields().at(f);
            const int bytes = fieldTypeSize(field.type);
            // The pair must describe the same C type as the field, since the column holds its raw
            // bytes. U32 keeps these defaults.
            matio_classes classType = MAT_C_UINT32;
            matio_types dataType = MAT_T_UINT32;
            switch (field.type) {
            case FieldType::U32: break;
            case FieldType::I32: classType = MAT_C_INT32; dataType = MAT_T_INT32; break;
            case FieldType::U16: classType = MAT_C_UINT16; dataType = MAT_T_UINT16; break;
            case FieldType::F32: classType = MAT_C_SINGLE; dataType = MAT_T_SINGLE; break;
            case FieldType::F64: classType = MAT_C_DOUBLE; dataType = MAT_T_DOUBLE; break;
            }
            std::vector<char> column;
            // An empty range still goes round once, to create each variable with zero rows; the
            // break at the end leaves the loop.
            for (qsizetype from = 0; from < count || (count == 0 && from == 0); from += step) {
                // Turns values into records for the caller: with 5 fields and 1000 records, two
                // finished columns make done 2000, which is told as 400.
                if (going && !going(done / std::max(layout.fieldCount(), 1))) {
                    *e = QStringLiteral("stopped");
                    return false;
                }
                const qsizetype n = std::min(step, count - from);
                // Holds at least one value, so data() points at storage even for an empty range.
                column.resize(size_t(std::max<qsizetype>(n, 1)) * size_t(bytes));
                const RecordTable::Column values = table.columnAt(field.offset);
                for (qsizetype i = 0; i < n; ++i)
                    std::memcpy(column.data() + i * bytes, values.data + (first + from + i) * values.stride, size_t(bytes));
                size_t dims[2] = {size_t(n), 1};
                // matio only keeps a pointer to the values, so column must not be resized or
                // destroyed before Mat_VarFree.
                matvar_t *var = Mat_VarCreate(field.name.toLatin1().constData(), classType, dataType, 2, dims, column.data(), MAT_F_DONT_COPY_DATA);
                if (!var) {
                    *e = QCoreApplication::translate("exports", "MAT 变量无法创建");
                    return false;
                }
                // Cleared so that the message below tells of this write and not of an earlier
                // call.
                errno = 0;
                // For 7.3 the slices are appended along the first dimension, so the rows grow:
                // 150000 records take three appends a field. MATLAB 5 gets the column in one
                // write.
                const int status = fits ? Mat_VarWrite(mat, var, MAT_COMPRESSION_NONE) : Mat_VarWriteAppend(mat, var, MAT_COMPRESSION_NONE, 1);
                // Freed before status is looked at, so a failed write does not leak it.
                Mat_VarFree(var);
                if (status != 0) {
                    *e = errno ? systemText(errno) : QCoreApplication::translate("exports", "MAT 文件写入失败");
                    return false;
                }
                done += n;
                if (count == 0)
                    break;
            }
            (void)total;
        }
        // Each field reads the same rows again, so they are released only after the last one.
        table.release(first, count);
        // release() gives up ownership first, so the file is closed once, and a close that fails
        // also fails the export.
        if (Mat_Close(closing.release()) != 0) {
            *e = errno ? systemText(errno) : QCoreApplication::translate("exports", "MAT 文件写入失败");
            return false;
        }
        if (!intact(table, e))
            return false;
        // matio does not tell a write that failed (a full disk): the file must hold at
        // least every value.
        // The least a MATLAB 5 file of these variables takes: the header, and for each
        // variable its tags, flags, dimensions, name and values.
        qint64 values = 128;
        // For 1000 records, an F32 field named speed adds 40 + 16 + 4008 = 4064 bytes: names and
        // values are rounded up to 8, and up to 4 bytes fit in the 8 of the tag itself.
        for (const RecordField &f : layout.fields()) {
            const qint64 bytes = qint64(count) * fieldTypeSize(f.type), name = f.name.size();
            values += 8 + 16 + 16 + (name <= 4 ? 8 : 8 + (name + 7) / 8 * 8) + (bytes <= 4 ? 8 : 8 + (bytes + 7) / 8 * 8);
        }
        struct stat st {};
        // Asked after Mat_Close, when the size is final, and only for MATLAB 5, whose uncompressed
        // form the sum follows.
        if (fits && (::stat(temp.constData(), &st) != 0 || st.st_size < values)) {
            struct statvfs fs {};
            // Less free space than the values need is told as a full disk; otherwise the file is
            // only called incomplete.
            const bool full = ::statvfs(temp.constData(), &fs) == 0 && qint64(fs.f_bavail) * qint64(fs.f_frsize) < values;
            *e = full ? systemText(ENOSPC) : QCoreApplication::translate("exports", "MAT 文件写入不完整");
            return false;
        }
        return true;
    }, error);
}

} // namespace

// A range past the end is cut and not refused: with 1000 records, 990 to 5000 writes 10, and a
// first of 1200 writes a file without records. error must not be null, while note and going may be
// empty.
bool write(const RecordTable &table, Format format, const Options &options, const QByteArray &path, QString *error,
           QString *note, const std::function<bool(qsizetype)> &going)
{
    const qsizetype first = std::clamp<qsizetype>(options.first, 0, table.size());
    const qsizetype last = std::min(options.last, table.size() - 1);
    const qsizetype count = std::max<qsizetype>(0, last - first + 1);
    switch (format) {
    case Format::Npy: return writeNpy(table, first, count, path, error, going);
    case Format::Hdf5: return writeHdf5(table, first, count, options, path, error, going);
    case Format::Mat: return writeMat(table, first, count, path, error, note, going);
    }
    return false;
}

} // namespace convert
