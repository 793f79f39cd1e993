// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "config-lumivo.h"
#include "data/NumberData.h"

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

// What the service answers besides the number data.
struct ServiceSettings {
    std::string latestVersion = LUMIVO_VERSION_SHORT; // this build's own
    std::string sid = "lumivo";
    std::string must = "0";
    bool quiet = false; // no line per request on stderr
};

// The lookup and version endpoints. Stateless apart from the read-only data, so any number of
// replicas can stand behind a load balancer.
class LookupService {
public:
    struct Reply {
        int status = 200;
        std::string body; // JSON
    };

    // `data` may be null when it could not be loaded: lookups then answer 503.
    LookupService(std::shared_ptr<const NumberData> data, ServiceSettings settings);

    // Safe at any time from any thread: a lookup under way keeps the data it started with, the
    // next one sees the new data.
    void setData(std::shared_ptr<const NumberData> data) { m_data.store(std::move(data)); }
    std::shared_ptr<const NumberData> data() const { return m_data.load(); }

    // A lookup before it is written as JSON: HTTP writes it out, the program's own service
    // hands it over in-process as it is.
    struct PhoneAnswer {
        int status = 200;
        std::string_view refusal; // why, unless the status is 200
        NumberData::Answer place; // its texts live as long as `data`
        std::shared_ptr<const NumberData> data;
    };
    PhoneAnswer lookUpPhone(std::string_view tel, std::string_view token) const;
    // The JSON of an answer.
    static Reply checkPhoneReply(const PhoneAnswer& answer);
    // GET /index.php/Index/check_phone?tel=T&token=K
    Reply checkPhone(const std::string& tel, const std::string& token) const
    {
        return checkPhoneReply(lookUpPhone(tel, token));
    }
    // POST /index.php/Index/soft_version with the form field sn
    Reply softVersion(const std::string& sn) const;
    // GET /healthz: 200 with the data's sources when it is loaded, 503 when not.
    Reply health() const;

private:
    std::atomic<std::shared_ptr<const NumberData>> m_data;
    ServiceSettings m_settings;
};

// The value of `name` in a query or form text ("a=1&b=2"), percent- and plus-decoded.
std::string formValue(std::string_view form, std::string_view name);

// `text` as a JSON string literal, quotes included.
std::string jsonString(std::string_view text);
// The same, onto the end of `out`.
void appendJsonString(std::string& out, std::string_view text);
