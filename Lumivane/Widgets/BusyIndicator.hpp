#pragma once
// The small spinner that says work is on its way: a ring of spokes whose bright one goes round,
// in the secondary text colour of the look in force. It turns only while it is on screen.
#include <QTimer>
#include <QWidget>

class BusyIndicator : public QWidget {
    Q_OBJECT
public:
    /// A `size` × `size` spinner.
    explicit BusyIndicator(int size, QWidget* parent = nullptr);

    static constexpr int spokes = 8;
    /// The spoke drawn brightest, 0 to spokes - 1.
    int phase() const { return phase_; }
    /// Moves the bright spoke on by one, as the timer does.
    void advance();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer timer_;
    int phase_ = 0;
};
