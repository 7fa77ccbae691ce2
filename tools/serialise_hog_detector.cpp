// Writes dlib's frontal face detector in dlib's plain serialisation to the
// file named by its argument. Run at build time: the worker embeds the file
// and deserialises it in about 2 ms, where building the detector from dlib's
// compressed copy takes about 160 ms of every worker start.
#include <dlib/image_processing/frontal_face_detector.h>

#include <fstream>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    dlib::serialize(dlib::get_frontal_face_detector(), out);
    out.close();
    return out ? 0 : 1;
}
