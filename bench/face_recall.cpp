/*
 * Scores face detection against a directory of labelled images and prints a table of recall and
 * false faces. The labels are read into memory first, then each image of the chosen half goes
 * through the detector, and its finds are paired with its labels one to one. The counts gather in
 * one tally per group; the summary lines and the closing total are sums of those tallies, so no
 * image is searched twice. Each false face is printed as it is met, ahead of the table.
 */
#include "face_recall.h"

#include <opencv2/core.hpp>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "opened_image.h"
#include "split_fields.h"

namespace tavro::bench {
namespace {

struct LabelledImage {
    std::string file;
    std::string half;
    std::string group;
    cv::Size size;
    std::vector<cv::Rect2d> faces;  // pixels, origin top-left
};

// Fields are file, half, group, "width,height", then one "x,y,w,h" per face. A line with exactly
// four fields is an image without faces, where every find is false. A file that cannot be opened
// gives an empty list.
std::vector<LabelledImage> read_labels(const std::filesystem::path& path) {
    std::vector<LabelledImage> images;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const std::vector<std::string> fields = split_fields(line, '\t');
        if (fields.size() < 4) continue;
        LabelledImage image{fields[0], fields[1], fields[2], {}, {}};
        // Without a size the finds could not be turned into pixels, so the line is dropped.
        if (std::sscanf(fields[3].c_str(), "%d,%d", &image.size.width, &image.size.height) != 2) continue;
        for (std::size_t i = 4; i < fields.size(); ++i) {
            double x, y, w, h;
            if (std::sscanf(fields[i].c_str(), "%lf,%lf,%lf,%lf", &x, &y, &w, &h) == 4)
                image.faces.emplace_back(x, y, w, h);
        }
        images.push_back(std::move(image));
    }
    return images;
}

// A summary's name, then the groups it adds up.
std::vector<std::vector<std::string>> read_summaries(const std::filesystem::path& path) {
    std::vector<std::vector<std::string>> summaries;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields = split_fields(line, '\t');
        if (fields.size() >= 2) summaries.push_back(std::move(fields));
    }
    return summaries;
}

// A find counts for a label when each box holds the other's centre, which
// allows for the loose boxes of rolled and cut faces.
bool matches(const cv::Rect2d& found, const cv::Rect2d& label) {
    // A label of 100x100 at 0,0 and a find of 40x40 at 60,60 do not match: the find's centre 80,80
    // is in the label, but 50,50 is outside the find.
    const auto centre = [](const cv::Rect2d& r) { return cv::Point2d(r.x + r.width / 2, r.y + r.height / 2); };
    return found.contains(centre(label)) && label.contains(centre(found));
}

struct Tally {
    int labelled = 0;
    int found = 0;
    int false_faces = 0;
    int images = 0;
    int images_with_false_faces = 0;
    int failures = 0;

    void add(const Tally& other) {
        labelled += other.labelled;
        found += other.found;
        false_faces += other.false_faces;
        images += other.images;
        images_with_false_faces += other.images_with_false_faces;
        failures += other.failures;
    }
};

void print_line(const std::string& name, const Tally& t) {
    // The dash stays for a group without labelled faces, where the ratio would divide by zero.
    char recall[32] = "-";
    if (t.labelled > 0)
        std::snprintf(recall, sizeof recall, "%d/%d %5.1f%%", t.found, t.labelled, 100.0 * t.found / t.labelled);
    std::printf("%-18s %7d %16s %12d %12d%s\n", name.c_str(), t.images, recall, t.false_faces,
                t.images_with_false_faces, t.failures ? " (some images failed to load)" : "");
}

}  // namespace

bool print_recall(const std::filesystem::path& dir, const std::string& half) {
    std::vector<std::string> order;
    std::map<std::string, Tally> groups;
    for (const LabelledImage& image : read_labels(dir / "labels.tsv")) {
        if (half != "all" && image.half != half) continue;
        // Must come before the lookup below, which inserts the group. The map sorts by name, while
        // this list keeps the order of the labels.
        if (!groups.count(image.group)) order.push_back(image.group);
        Tally& tally = groups[image.group];
        ++tally.images;
        // Counted before the search, so the faces of an image that fails lower the recall as
        // missed ones.
        tally.labelled += static_cast<int>(image.faces.size());
        const auto path = dir / image.file;
        const protocol::FaceSearchResult detection = test::detect_faces_in(path);
        if (!detection.succeeded) {
            ++tally.failures;
            continue;
        }
        const double width = image.size.width, height = image.size.height;
        std::vector<bool> taken(image.faces.size(), false);
        int false_faces = 0;
        for (const protocol::FaceBox& face : detection.faces) {
            // Normalized with the origin at the bottom-left.
            const cv::Rect2d found(face.x * width, (1 - face.y - face.height) * height, face.width * width,
                                   face.height * height);
            bool matched = false;
            for (std::size_t i = 0; i < image.faces.size(); ++i) {
                // The first free label that matches is taken, not the closest. A second find on
                // the same face therefore counts as false.
                if (taken[i] || !matches(found, image.faces[i])) continue;
                taken[i] = matched = true;
                break;
            }
            if (matched) {
                ++tally.found;
            } else {
                ++false_faces;
                std::printf("  false face in %s at %.0f,%.0f %.0fx%.0f\n", image.file.c_str(), found.x, found.y,
                            found.width, found.height);
            }
        }
        tally.false_faces += false_faces;
        tally.images_with_false_faces += false_faces > 0;
    }
    if (order.empty()) return false;
    std::printf("%s half:\n%-18s %7s %16s %12s %12s\n", half.c_str(), "group", "images", "recall", "false faces",
                "in images");
    for (const std::string& name : order) print_line(name, groups[name]);
    Tally total;
    for (const auto& entry : groups) total.add(entry.second);
    for (const std::vector<std::string>& summary : read_summaries(dir / "summaries.tsv")) {
        Tally sum;
        for (std::size_t i = 1; i < summary.size(); ++i) {
            // A group with no image in this half is passed over, so a summary may add up to zero.
            const auto group = groups.find(summary[i]);
            if (group != groups.end()) sum.add(group->second);
        }
        print_line("= " + summary[0], sum);
    }
    print_line("= every image", total);
    return true;
}

}  // namespace tavro::bench
