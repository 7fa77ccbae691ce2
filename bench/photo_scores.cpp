/*
 * Scores tavro_face_focus against a labelled list, one call per photo. The list is read into
 * memory first, then each result is added to the tally of every kind the photo carries and to one
 * of two totals, chosen by whether the photo has labelled faces. Printing comes last, from the
 * tallies alone. Only a count and one point come back per photo, so a false face can hide a missed
 * one.
 */
#include "photo_scores.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <vector>

#include "median.h"
#include "split_fields.h"
#include "tavro_vision.h"

namespace tavro::bench {
namespace {

struct LabelledPhoto {
    std::string path;
    std::string half;
    std::vector<std::string> kinds;
    int faces = 0;
    int ignored = 0;  // faces the ignore regions may hold, neither required nor false
    bool has_focus = false;
    double focus_x = 0, focus_y = 0;
};

// Lines without exactly six fields are skipped. split_fields yields nothing after a final tab, so
// a photo without a focus needs some text in the last field to be kept.
std::vector<LabelledPhoto> read_list(const std::filesystem::path& list) {
    std::vector<LabelledPhoto> photos;
    std::ifstream in(list);
    std::string line;
    while (std::getline(in, line)) {
        const std::vector<std::string> fields = split_fields(line, '\t');
        if (fields.size() != 6) continue;
        LabelledPhoto photo{fields[0], fields[1], split_fields(fields[2], ','), std::atoi(fields[3].c_str()),
                            std::atoi(fields[4].c_str())};
        // Both numbers must parse; otherwise the focus is left out of the error figures.
        photo.has_focus = std::sscanf(fields[5].c_str(), "%lf,%lf", &photo.focus_x, &photo.focus_y) == 2;
        photos.push_back(std::move(photo));
    }
    return photos;
}

struct Tally {
    int photos = 0;
    int labelled = 0;
    int found = 0;              // min(count, labelled) summed
    double shares = 0;          // each face photo's share found, summed
    int face_photos = 0;
    int exact = 0, exact_of = 0;  // exact counts of the photos without ignore regions
    int over = 0;               // photos counted above labelled + ignored: false faces
    int false_faces = 0;        // on faceless photos
    int false_photos = 0;
    int failures = 0;
    std::vector<double> focus_errors;

    void add(const LabelledPhoto& photo, int count, double x, double y) {
        ++photos;
        // A failed call still counts as a photo, with no faces found: it lowers the shares of a
        // face photo but adds no false face to a faceless one.
        if (count < 0) {
            ++failures;
            count = 0;
        }
        if (photo.faces == 0) {
            const int extra = std::max(0, count - photo.ignored);
            false_faces += extra;
            false_photos += extra > 0;
            return;
        }
        ++face_photos;
        labelled += photo.faces;
        found += std::min(count, photo.faces);
        shares += static_cast<double>(std::min(count, photo.faces)) / photo.faces;
        if (photo.ignored == 0) {
            ++exact_of;
            exact += count == photo.faces;
        }
        // With 3 labelled and 1 ignored, a count of 4 is accepted and 5 is over; found gains 3
        // either way.
        over += count > photo.faces + photo.ignored;
        if (count > 0 && photo.has_focus) focus_errors.push_back(std::hypot(x - photo.focus_x, y - photo.focus_y));
    }
};

// The first percentage pools all faces, the second averages the photos: 1 of 1 and 1 of 9 give
// 20.0% and 55.6%. Without face photos both would divide by zero, hence the separate layout.
void print_line(const std::string& name, const Tally& t) {
    if (t.face_photos == 0) {
        std::printf("%-14s %6d %29s %12s %3d faces on %d photos%s\n", name.c_str(), t.photos, "", "",
                    t.false_faces, t.false_photos, t.failures ? " (some photos failed)" : "");
        return;
    }
    char focus[32] = "-";
    if (!t.focus_errors.empty()) std::snprintf(focus, sizeof focus, "%.3f", median_of(t.focus_errors));
    std::printf("%-14s %6d %9d/%-4d %5.1f%% %6.1f%% %5d/%-3d %8d %9s%s\n", name.c_str(), t.photos, t.found,
                t.labelled, 100.0 * t.found / t.labelled, 100.0 * t.shares / t.face_photos, t.exact, t.exact_of,
                t.over, focus, t.failures ? " (some photos failed)" : "");
}

}  // namespace

bool print_photo_scores(const std::filesystem::path& list, const std::string& half) {
    std::vector<std::string> order;
    std::map<std::string, Tally> kinds;
    Tally faces, faceless;
    for (const LabelledPhoto& photo : read_list(list)) {
        if (half != "all" && photo.half != half) continue;
        double x = 0, y = 0;
        const int count = tavro_face_focus(photo.path.c_str(), &x, &y);
        // A photo of two kinds enters two lines but only one total, so the kind lines can add up
        // to more than the totals.
        for (const std::string& kind : photo.kinds) {
            if (!kinds.count(kind)) order.push_back(kind);
            kinds[kind].add(photo, count, x, y);
        }
        (photo.faces > 0 ? faces : faceless).add(photo, count, x, y);
    }
    if (faces.photos + faceless.photos == 0) return false;
    std::printf("photos, %s half (count through the public API):\n%-14s %6s %14s %7s %7s %9s %8s %9s\n",
                half.c_str(), "kind", "photos", "faces found", "", "mean", "exact", "over", "focus err");
    std::sort(order.begin(), order.end());
    for (const std::string& kind : order) {
        if (kind != "none") print_line(kind, kinds[kind]);
    }
    print_line("= with faces", faces);
    print_line("= faceless", faceless);
    return true;
}

}  // namespace tavro::bench
