// Reading goes through nlohmann::json, so that any valid JSON a user or another tool rewrote (spacing,
// key order, escapes) reads the same; writing is plain text, so that the numbers are exactly the ones
// that read back to the same double.
#include "settings_record.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace deess {
namespace {

std::string quoted(const char* text) { return std::string("\"") + text + "\""; }

// One entry's "settings" into values by id; "" or the reason.
std::string entrySettings(const nlohmann::json& settings, std::map<int, double>& values) {
    if (!settings.is_object()) return "\"settings\" is not an object";
    for (const auto& [key, value] : settings.items()) {
        const int id = deess_setting_by_name(key.c_str());
        if (id < 0) return "unknown setting '" + key + "'";
        double v = 0;
        char message[256] = "";
        if (value.is_boolean()) {
            v = value.get<bool>() ? 1.0 : 0.0;
        } else if (value.is_number()) {
            v = value.get<double>();
        } else if (value.is_string()) {
            if (deess_setting_parse(id, value.get<std::string>().c_str(), &v, message, sizeof message) !=
                DEESS_OK)
                return key + ": " + message;
        } else {
            return key + ": not a number, a name or true/false";
        }
        values[id] = v;
    }
    return "";
}

std::string fromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::strtol(hex.substr(i, 2).c_str(), nullptr, 16));
    return bytes;
}

} // namespace

std::string exactNumber(double v) {
    char text[40];
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, v);
        if (std::strtod(text, nullptr) == v) break;
    }
    return text;
}

std::string settingsJson(const DeessSettings& s) {
    std::string out = "{";
    for (int id = 0; id < deess_setting_count(); ++id) {
        const DeessSettingInfo& r = *deess_setting_info(id);
        const double v = deess_setting_get(&s, id);
        out += std::string(id ? ", " : "") + quoted(r.name) + ": ";
        const int index = static_cast<int>(v);
        if (r.kind == DEESS_KIND_SWITCH)
            out += v != 0.0 ? "true" : "false";
        else if (r.kind == DEESS_KIND_CHOICE && index >= 0 && index < deess_setting_choice_count(id))
            out += quoted(r.choices[index]);
        else
            out += exactNumber(v);
    }
    return out + "}";
}

std::string readSettingsRecord(const std::string& path, SettingsRecord& record) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::strerror(errno);
    std::stringstream text;
    text << in.rdbuf();
    // A report is one document with its entries under "files"; a manifest one entry a line.
    std::vector<nlohmann::json> entries;
    const nlohmann::json whole = nlohmann::json::parse(text.str(), nullptr, false);
    if (!whole.is_discarded() && whole.is_object() && whole.contains("files") && whole["files"].is_array()) {
        for (const auto& e : whole["files"])
            entries.push_back(e);
    } else if (!whole.is_discarded() && whole.is_object()) {
        entries.push_back(whole);
    } else {
        std::istringstream lines(text.str());
        std::string line;
        for (int number = 1; std::getline(lines, line); ++number) {
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            nlohmann::json e = nlohmann::json::parse(line, nullptr, false);
            if (e.is_discarded() || !e.is_object())
                return "line " + std::to_string(number) + " is not a JSON object (not a report or manifest)";
            entries.push_back(std::move(e));
        }
    }
    bool any = false;
    for (const nlohmann::json& e : entries) {
        if (!e.contains("settings") || e["settings"].is_null()) continue; // a failed or skipped input
        std::map<int, double> values;
        const std::string error = entrySettings(e["settings"], values);
        if (!error.empty()) return error;
        if (!any) record.first = values;
        any = true;
        // A name that is not UTF-8 is matched by its exact bytes, which only inputHex keeps.
        if (e.contains("inputHex") && e["inputHex"].is_string())
            record.byInput.emplace(fromHex(e["inputHex"].get<std::string>()), values);
        else if (e.contains("input") && e["input"].is_string())
            record.byInput.emplace(e["input"].get<std::string>(), values);
    }
    if (!any) return "records no settings (not a report or manifest of a run that processed a file)";
    return "";
}

} // namespace deess
