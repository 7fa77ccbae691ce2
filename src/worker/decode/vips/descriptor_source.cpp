#include "worker/decode/vips/descriptor_source.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "worker/decode/file/opened_file.h"
#include "worker/decode/file/tiff_page_chain.h"

namespace tavro::worker {
namespace {

// The file read with its TIFF directory chain cut: the cut's field reads as
// zeros, the end of the chain.
struct CutChainFile {
    OpenedFile file;
    TiffChainCut cut;
    std::int64_t position = 0;

    static gint64 read(VipsSourceCustom*, void* buffer, gint64 length, CutChainFile* self) {
        const std::int64_t got =
            self->file.read_at(self->position, buffer, static_cast<std::size_t>(std::max<gint64>(length, 0)));
        if (got < 0) return -1;
        const std::int64_t from = std::max(self->position, self->cut.offset);
        const std::int64_t to = std::min(self->position + got, self->cut.offset + self->cut.size);
        for (std::int64_t at = from; at < to; ++at) static_cast<char*>(buffer)[at - self->position] = 0;
        self->position += got;
        return got;
    }

    static gint64 seek(VipsSourceCustom*, gint64 offset, int whence, CutChainFile* self) {
        const std::int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? self->position : self->file.size();
        if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
        if (base + offset < 0) return -1;
        self->position = base + offset;
        return self->position;
    }

    static void destroy(gpointer self, GClosure*) { delete static_cast<CutChainFile*>(self); }
};

GObjectPtr<VipsSource> cut_chain_source(const OpenedFile& file, TiffChainCut cut) {
    GObjectPtr<VipsSource> source(VIPS_SOURCE(vips_source_custom_new()));
    if (!source) return nullptr;
    auto state = std::make_unique<CutChainFile>(CutChainFile{file, cut});
    // The source owns the state from here: both handlers share it, and the
    // second connection's notifier frees it when the source goes.
    CutChainFile* shared = state.release();
    g_signal_connect(source.get(), "read", G_CALLBACK(CutChainFile::read), shared);
    g_signal_connect_data(source.get(), "seek", G_CALLBACK(CutChainFile::seek), shared, CutChainFile::destroy,
                          GConnectFlags{});
    return source;
}

}  // namespace

GObjectPtr<VipsSource> open_vips_source(int descriptor) {
    if (const auto file = OpenedFile::of(descriptor)) {
        if (const auto cut = tiff_chain_cut(*file)) return cut_chain_source(*file, *cut);
    }
    // A source reads on from the descriptor's offset, which an earlier
    // source of the same descriptor left wherever it stopped.
    if (lseek(descriptor, 0, SEEK_SET) != 0) return nullptr;
    GObjectPtr<VipsSource> source(vips_source_new_from_descriptor(descriptor));
    if (!source) vips_error_clear();
    return source;
}

}  // namespace tavro::worker
