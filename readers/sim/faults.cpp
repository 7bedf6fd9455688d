/*
 * Turns the RFSIM_FAULT setting into at most 64 rules and decides, call by call, whether an rf_
 * entry point fails. configure splits the text at commas and reads each item as a name, an
 * optional #N and a status. It replaces the rules and zeroes the per-entry call counts only after
 * every item has passed. take counts the call and answers from the rule for exactly that call
 * number, or else from the first every-call rule. faults() hands all callers one shared instance.
 */
#include "faults.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace rfsim {

namespace {

// Position i holds the name of entry i, so the index found by name is the rf_entry stored in a
// rule.
constexpr const char *kEntryNames[RF_ENTRY_COUNT] = RF_ENTRY_NAMES;

std::string trim(const std::string &s) {
    const char *ws = " \t";
    const auto begin = s.find_first_not_of(ws);
    if (begin == std::string::npos) return "";
    return s.substr(begin, s.find_last_not_of(ws) - begin + 1);
}

// Whole-string decimal integer within [lo, hi].
bool parse_number(const std::string &s, long long lo, long long hi, long long *out) {
    if (s.empty()) return false;
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

}  // namespace

bool Faults::configure(const char *setting, std::string *error) {
    const std::string text = setting ? setting : "";
    // A null setting counts as "". An unchanged setting returns here with the plan and counts
    // untouched.
    if (text == setting_) return true;

    Rule rules[kMaxRules];
    int count = 0;
    std::size_t pos = 0;
    // The <= lets an item after a final comma be seen, so "x=1," fails as an empty item. A blank
    // setting breaks at once with no rules, which clears the plan.
    while (pos <= text.size()) {
        std::size_t comma = text.find(',', pos);
        if (comma == std::string::npos) comma = text.size();
        const std::string item = trim(text.substr(pos, comma - pos));
        pos = comma + 1;
        if (item.empty()) {
            if (trim(text).empty()) break;
            *error = "RFSIM_FAULT has an empty item in \"" + text + "\"";
            return false;
        }
        const std::size_t eq = item.find('=');
        if (eq == std::string::npos) {
            *error = "RFSIM_FAULT item \"" + item + "\" lacks =<status>";
            return false;
        }
        std::string name = trim(item.substr(0, eq));
        const std::string status_text = trim(item.substr(eq + 1));
        long long nth = 0;
        const std::size_t hash = name.find('#');
        if (hash != std::string::npos) {
            // "#0" and "#x" are refused, because nth 0 is kept to mean every call.
            if (!parse_number(trim(name.substr(hash + 1)), 1, LLONG_MAX, &nth)) {
                *error = "RFSIM_FAULT item \"" + item + "\": the call number after # must be 1 or more";
                return false;
            }
            name = trim(name.substr(0, hash));
        }
        int entry = -1;
        for (int i = 0; i < RF_ENTRY_COUNT; ++i)
            if (name == kEntryNames[i]) entry = i;
        if (entry < 0) {
            *error = "RFSIM_FAULT item \"" + item + "\": \"" + name + "\" is not an rf_ entry point";
            return false;
        }
        long long status = 0;
        // rf_init fails with a negative value; every other entry point with a
        // nonzero status. An injected success would leave outputs unwritten.
        const bool ok = entry == RF_ENTRY_INIT ? parse_number(status_text, INT_MIN, -1, &status)
                                               : parse_number(status_text, INT_MIN, INT_MAX, &status) && status != 0;
        if (!ok) {
            *error = "RFSIM_FAULT item \"" + item + "\": the status must be " +
                     (entry == RF_ENTRY_INIT ? "a negative integer for rf_init" : "a nonzero integer");
            return false;
        }
        if (count == kMaxRules) {
            *error = "RFSIM_FAULT has more than " + std::to_string(kMaxRules) + " items";
            return false;
        }
        rules[count++] = Rule{entry, nth, static_cast<int>(status)};
        // After the last item the loop ends here, since pos has already moved past the end.
        if (comma == text.size()) break;
    }

    setting_ = text;
    std::memcpy(rules_, rules, sizeof rules);
    rule_count_ = count;
    std::memset(calls_, 0, sizeof calls_);
    return true;
}

// The numbered rule wins wherever it stands. For "<e>#2=5,<e>=7", calls 1 and 3 fail with 7 and
// call 2 fails with 5.
bool Faults::take(rf_entry entry, int *status) noexcept {
    // Every call is counted, including calls of entries that have no rules.
    const long long n = ++calls_[entry];
    const Rule *every = nullptr;
    for (int i = 0; i < rule_count_; ++i) {
        const Rule &r = rules_[i];
        if (r.entry != entry) continue;
        if (r.nth == n) {
            *status = r.status;
            return true;
        }
        if (r.nth == 0 && !every) every = &r;
    }
    if (!every) return false;
    *status = every->status;
    return true;
}

Faults &faults() noexcept {
    static Faults instance;
    return instance;
}

}  // namespace rfsim
