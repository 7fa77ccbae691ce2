#include "host/lcms/lcms_color.h"

#include <lcms2.h>

#include <clocale>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

namespace tavro::platform {

ColorSpace::ColorSpace(std::optional<std::vector<unsigned char>> icc_profile)
    : icc_profile_(std::move(icc_profile)) {}

Color::Color(ColorSpaceRef space, RgbComponents channels) : space_(std::move(space)), channels_(channels) {}

namespace {

struct ContextDeleter {
    void operator()(cmsContext context) const { cmsDeleteContext(context); }
};
struct ProfileCloser {
    void operator()(cmsHPROFILE profile) const { cmsCloseProfile(profile); }
};
struct TransformDeleter {
    void operator()(cmsHTRANSFORM transform) const { cmsDeleteTransform(transform); }
};
using ContextPtr = std::unique_ptr<std::remove_pointer_t<cmsContext>, ContextDeleter>;
using ProfilePtr = std::unique_ptr<std::remove_pointer_t<cmsHPROFILE>, ProfileCloser>;
using TransformPtr = std::unique_ptr<std::remove_pointer_t<cmsHTRANSFORM>, TransformDeleter>;

void ignore_lcms_error(cmsContext, cmsUInt32Number, const char*) {}

// A context of our own per operation: lcms2 objects are never shared between
// threads, and a broken profile's complaints stay off the host's stderr.
ContextPtr open_context() {
    ContextPtr context(cmsCreateContext(nullptr, nullptr));
    if (context) cmsSetLogErrorHandlerTHR(context.get(), ignore_lcms_error);
    return context;
}

// Declared before use so that the context outlives every object made in it.
struct OpenedSpace {
    ContextPtr context;
    ProfilePtr profile;
};

OpenedSpace open_space(const ColorSpace& space) {
    OpenedSpace opened{open_context(), nullptr};
    if (!opened.context) return opened;
    const auto& bytes = space.icc_profile();
    opened.profile.reset(bytes ? cmsOpenProfileFromMemTHR(opened.context.get(), bytes->data(),
                                                          static_cast<cmsUInt32Number>(bytes->size()))
                               : cmsCreate_sRGBProfileTHR(opened.context.get()));
    return opened;
}

bool is_builtin_srgb(const ColorSpace& space) { return !space.icc_profile().has_value(); }

double luma(const RgbComponents& rgb) { return 0.2126 * rgb.red + 0.7152 * rgb.green + 0.0722 * rgb.blue; }

int model_of(cmsColorSpaceSignature signature) {
    const auto code = static_cast<std::uint32_t>(signature);
    switch (signature) {
        case cmsSigGrayData: return host::kColorSpaceModelGray;
        case cmsSigRgbData: return kColorSpaceModelRgb;
        case cmsSigCmykData: return host::kColorSpaceModelCmyk;
        case cmsSigLabData: return host::kColorSpaceModelLab;
        default: break;
    }
    // 'MCHn' and 'nCLR': n-channel device spaces.
    if ((code >> 8) == 0x4D4348u || (code & 0xFFFFFFu) == 0x434C52u) return host::kColorSpaceModelDeviceN;
    return host::kColorSpaceModelUnknown;
}

void append_utf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// lcms2 hands out ICC text as UTF-16 code units widened one by one, so
// surrogate pairs are joined here; a lone surrogate becomes U+FFFD.
std::string utf8_from_icc_text(const std::wstring& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto unit = static_cast<char32_t>(text[i]);
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < text.size()) {
            const auto next = static_cast<char32_t>(text[i + 1]);
            if (next >= 0xDC00 && next < 0xE000) {
                append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                ++i;
                continue;
            }
        }
        const bool invalid = (unit >= 0xD800 && unit < 0xE000) || unit > 0x10FFFF;
        append_utf8(out, invalid ? char32_t{0xFFFD} : unit);
    }
    return out;
}

// Language and country of the process's message locale ("de_CH.UTF-8" gives
// "de" "CH"); "en" "US" for the C and POSIX locales or anything unparsable.
std::pair<std::string, std::string> message_language_and_country() {
    const char* locale = std::setlocale(LC_MESSAGES, nullptr);
    const std::string name = locale ? locale : "";
    const std::string tag = name.substr(0, name.find_first_of(".@"));
    const std::size_t underscore = tag.find('_');
    const std::string language = tag.substr(0, underscore);
    const std::string country = underscore == std::string::npos ? "" : tag.substr(underscore + 1);
    const auto is_letters = [](const std::string& s) {
        for (char c : s) {
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
        }
        return true;
    };
    if (language.size() != 2 || !is_letters(language) || (country.size() != 2 && !country.empty()) ||
        !is_letters(country)) {
        return {"en", "US"};
    }
    return {language, country};
}

}  // namespace

// The conversions run on the host's main thread: memory running out there
// gives no colour (delivered as unreadable), never an exception in the host.
ColorRef color_in_srgb(const Color& color) try {
    if (is_builtin_srgb(*color.space())) return std::make_shared<const Color>(color);
    const OpenedSpace source = open_space(*color.space());
    if (!source.profile) return nullptr;
    const ProfilePtr srgb(cmsCreate_sRGBProfileTHR(source.context.get()));
    if (!srgb) return nullptr;

    const cmsColorSpaceSignature signature = cmsGetColorSpace(source.profile.get());
    double input[3] = {color.channels().red, color.channels().green, color.channels().blue};
    cmsUInt32Number input_format = TYPE_RGB_DBL;
    if (signature == cmsSigGrayData) {
        input[0] = luma(color.channels());
        input_format = TYPE_GRAY_DBL;
    } else if (signature != cmsSigRgbData) {
        return nullptr;  // three display channels cannot be read in a space of another shape
    }
    // lcms2's floating-point transforms are unbounded: out-of-gamut values
    // stay below 0 or above 1.
    const TransformPtr transform(cmsCreateTransformTHR(source.context.get(), source.profile.get(), input_format,
                                                       srgb.get(), TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, 0));
    if (!transform) return nullptr;
    double output[3] = {0, 0, 0};
    cmsDoTransform(transform.get(), input, output, 1);
    return std::make_shared<const Color>(std::make_shared<const ColorSpace>(std::nullopt),
                                         RgbComponents{output[0], output[1], output[2]});
} catch (const std::bad_alloc&) {
    return nullptr;
}

// Every colour of this backend is already component-based.
ColorRef color_in_component_form(const Color& color) try {
    return std::make_shared<const Color>(color);
} catch (const std::bad_alloc&) {
    return nullptr;
}

ColorSpaceRef color_space_of(const Color& color) { return color.space(); }

int color_space_model(const ColorSpace& space) {
    if (is_builtin_srgb(space)) return kColorSpaceModelRgb;
    const OpenedSpace opened = open_space(space);
    if (!opened.profile) return host::kColorSpaceModelUnknown;
    return model_of(cmsGetColorSpace(opened.profile.get()));
}

// The profile's description in the message locale's language where it has
// one; none when it has no description tag, "" when the tag holds no text.
std::optional<std::string> color_space_name(const ColorSpace& space) try {
    const OpenedSpace opened = open_space(space);
    if (!opened.profile || !cmsIsTag(opened.profile.get(), cmsSigProfileDescriptionTag)) return std::nullopt;
    const auto [language, country] = message_language_and_country();
    // lcms2 reads two bytes of each code, so they are padded to three.
    char language_code[3] = {language[0], language[1], 0};
    char country_code[3] = {0, 0, 0};
    if (!country.empty()) {
        country_code[0] = country[0];
        country_code[1] = country[1];
    }
    const cmsUInt32Number bytes =
        cmsGetProfileInfo(opened.profile.get(), cmsInfoDescription, language_code, country_code, nullptr, 0);
    if (bytes == 0) return std::string();
    std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
    cmsGetProfileInfo(opened.profile.get(), cmsInfoDescription, language_code, country_code, text.data(),
                      static_cast<cmsUInt32Number>(text.size() * sizeof(wchar_t)));
    text.resize(text.find(L'\0'));
    return utf8_from_icc_text(text);
} catch (const std::bad_alloc&) {
    return std::nullopt;
}

RgbComponents color_components(const Color& color) { return color.channels(); }

}  // namespace tavro::platform

#include "host/backend_namespace.h"

namespace tavro::host {

ColorRef make_display_color(RgbComponents rgb, std::optional<std::vector<unsigned char>> icc_profile) {
    return std::make_shared<const Color>(std::make_shared<const ColorSpace>(std::move(icc_profile)), rgb);
}

}  // namespace tavro::host
