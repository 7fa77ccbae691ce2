#include "face_recall.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "opened_image.h"

namespace tavro::bench {
namespace {

struct LabelledImage {
    std::string file;
    std::string group;
    cv::Size size;
    std::vector<cv::Rect2d> faces;  // pixels, origin top-left
};

std::vector<LabelledImage> read_labels(const std::filesystem::path& path) {
    std::vector<LabelledImage> images;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        LabelledImage image;
        if (!std::getline(fields, image.file, '\t') || !std::getline(fields, image.group, '\t')) continue;
        std::string box;
        if (!std::getline(fields, box, '\t') ||
            std::sscanf(box.c_str(), "%d,%d", &image.size.width, &image.size.height) != 2)
            continue;
        while (std::getline(fields, box, '\t')) {
            double x, y, w, h;
            if (std::sscanf(box.c_str(), "%lf,%lf,%lf,%lf", &x, &y, &w, &h) == 4) image.faces.emplace_back(x, y, w, h);
        }
        images.push_back(std::move(image));
    }
    return images;
}

// A find counts for a label when each box holds the other's centre, which
// allows for the loose boxes of rolled and cut faces.
bool matches(const cv::Rect2d& found, const cv::Rect2d& label) {
    const auto centre = [](const cv::Rect2d& r) { return cv::Point2d(r.x + r.width / 2, r.y + r.height / 2); };
    return found.contains(centre(label)) && label.contains(centre(found));
}

struct Tally {
    int labelled = 0;
    int found = 0;
    int false_faces = 0;
    int images = 0;
    int failures = 0;
};

}  // namespace

bool print_recall(const std::filesystem::path& dir) {
    const std::vector<LabelledImage> images = read_labels(dir / "labels.tsv");
    if (images.empty()) return false;
    std::vector<std::string> order;
    std::map<std::string, Tally> groups;
    for (const LabelledImage& image : images) {
        if (!groups.count(image.group)) order.push_back(image.group);
        Tally& tally = groups[image.group];
        ++tally.images;
        tally.labelled += static_cast<int>(image.faces.size());
        const auto path = dir / image.file;
        const platform::FaceDetection detection = test::detect_faces_in(path);
        if (!detection.succeeded) {
            ++tally.failures;
            continue;
        }
        const double width = image.size.width, height = image.size.height;
        std::vector<bool> taken(image.faces.size(), false);
        for (const platform::FaceRect& face : detection.faces) {
            // Normalized with the origin at the bottom-left.
            const cv::Rect2d found(face.x * width, (1 - face.y - face.height) * height, face.width * width,
                                   face.height * height);
            bool matched = false;
            for (std::size_t i = 0; i < image.faces.size(); ++i) {
                if (taken[i] || !matches(found, image.faces[i])) continue;
                taken[i] = matched = true;
                break;
            }
            if (matched) {
                ++tally.found;
            } else {
                ++tally.false_faces;
                std::printf("  false face in %s at %.0f,%.0f %.0fx%.0f\n", image.file.c_str(), found.x, found.y,
                            found.width, found.height);
            }
        }
    }
    std::printf("%-12s %7s %12s %12s\n", "group", "images", "recall", "false faces");
    for (const std::string& name : order) {
        const Tally& t = groups[name];
        char recall[32] = "-";
        if (t.labelled > 0)
            std::snprintf(recall, sizeof recall, "%d/%d %3.0f%%", t.found, t.labelled, 100.0 * t.found / t.labelled);
        std::printf("%-12s %7d %12s %12d%s\n", name.c_str(), t.images, recall, t.false_faces,
                    t.failures ? " (some images failed to load)" : "");
    }
    return true;
}

}  // namespace tavro::bench
