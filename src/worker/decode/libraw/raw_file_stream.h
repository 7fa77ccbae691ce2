// libraw reads the opened file through this, with a read-ahead buffer: its
// parsers read a few bytes at a time.
#pragma once

#include <libraw/libraw_datastream.h>

#include <cstdint>
#include <vector>

#include "worker/decode/file/opened_file.h"

namespace tavro::worker {

class RawFileStream final : public LibRaw_abstract_datastream {
public:
    explicit RawFileStream(const OpenedFile& file);

    int valid() override { return 1; }
    int read(void* out, size_t size, size_t count) override;
    int seek(INT64 offset, int whence) override;
    INT64 tell() override { return position_; }
    INT64 size() override { return file_.size(); }
    int get_char() override;
    char* gets(char* out, int length) override;
    int scanf_one(const char* format, void* value) override;
    int eof() override { return position_ >= file_.size(); }
    void* make_jas_stream() override { return nullptr; }
    // A read error is remembered, so that a file that fails halfway is an error and not a dark image.
    bool failed() const { return failed_; }

private:
    bool fill();

    const OpenedFile& file_;
    std::vector<unsigned char> buffer_;
    std::int64_t buffer_start_ = 0;
    std::int64_t buffer_end_ = 0;
    std::int64_t position_ = 0;
    bool failed_ = false;
};

}  // namespace tavro::worker
