#pragma once
// The product configuration for the life of the process, observed by the views that show it.
// The shared store resolves the build's mode on first use; nothing in the app changes it later.
#include <QObject>

#include "Shell/ProductConfig.hpp"

class ProductStore : public QObject {
    Q_OBJECT
public:
    explicit ProductStore(ProductConfig config, QObject* parent = nullptr);

    /// Made on first use, on the GUI thread, from this build's values; kept to the end.
    static ProductStore& shared();

    const ProductConfig& config() const { return config_; }
    /// A value equal to the current one field by field is kept without a signal.
    void setConfig(ProductConfig config);

Q_SIGNALS:
    void configChanged();

private:
    ProductConfig config_;
};
