#pragma once

#include <memory>
#include <string>

class NumberData;

namespace httplib {
class Server;
}

// What the service answers besides the number data.
struct ServiceSettings {
    std::string latestVersion = "5.1";
    std::string sid = "lumivo";
    std::string must = "0";
    long long updateTime = 0; // release of the number data, seconds since 1970
    bool quiet = false;       // no line per request on stderr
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

    // GET /index.php/Index/check_phone?tel=T&token=K
    Reply checkPhone(const std::string& tel, const std::string& token) const;
    // POST /index.php/Index/soft_version with the form field sn
    Reply softVersion(const std::string& sn) const;

    // Routes, limits and the request log on `server`.
    void install(httplib::Server& server) const;

private:
    std::shared_ptr<const NumberData> m_data;
    ServiceSettings m_settings;
};

// The token a lookup request must carry for `tel`.
std::string lookupToken(const std::string& tel);
