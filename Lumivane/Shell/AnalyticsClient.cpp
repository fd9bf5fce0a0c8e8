/*
 * Passes each AnalyticsClient call straight to the static functions of Tallyhawk, so code given
 * the interface, such as configureAnalytics, can work with another implementation.
 */
#include "Shell/AnalyticsClient.hpp"

#include "Tallyhawk/Tallyhawk.hpp"

namespace {

class TallyhawkFront final : public AnalyticsClient {
public:
    bool available() const override { return Tallyhawk::available(); }
    void configure(const std::string& appId, const std::string& ingestionKey,
                   const TallyhawkOptions& options) override {
        Tallyhawk::configure(appId, ingestionKey, options);
    }
    void signal(const std::string& type) override { Tallyhawk::signal(type); }
    void setTrackingEnabled(bool enabled) override { Tallyhawk::setTrackingEnabled(enabled); }
};

}  // namespace

AnalyticsClient& AnalyticsClient::tallyhawk() {
    // Made on the first call and shared by later ones; it holds no state of its own.
    static TallyhawkFront front;
    return front;
}
