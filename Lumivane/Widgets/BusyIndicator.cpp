/*
 * Draws a ring of fading spokes and turns it with a timer that the show and hide events start and
 * stop. Each tick moves phase_ on by one, wrapping after the last spoke, and asks for a repaint;
 * paintEvent works out everything else from phase_, the size and the palette.
 */
#include "Widgets/BusyIndicator.hpp"

#include <cmath>
#include <numbers>

#include <QPainter>

BusyIndicator::BusyIndicator(int size, QWidget* parent) : QWidget(parent) {
    setFixedSize(size, size);
    timer_.setInterval(80);  // a turn a little faster than once a second
    connect(&timer_, &QTimer::timeout, this, &BusyIndicator::advance);
}

void BusyIndicator::advance() {
    phase_ = (phase_ + 1) % spokes;
    update();
}

void BusyIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(width(), height());
    const QPointF centre(width() / 2.0, height() / 2.0);
    const double outer = side / 2.0 - 0.5;
    const double inner = outer * 0.45;
    QColor ink = palette().color(QPalette::PlaceholderText);
    for (int i = 0; i < spokes; ++i) {
        // The bright spoke leads; the ones behind it fade, so the ring reads as turning.
        const int behind = (phase_ - i + spokes) % spokes;
        // Opacity falls in even steps from 1.0 for the bright spoke to 0.2 for the one 7 steps
        // behind.
        ink.setAlphaF(1.0 - 0.8 * behind / (spokes - 1));
        QPen pen(ink, std::max(1.5, side / 8.0), Qt::SolidLine, Qt::RoundCap);
        painter.setPen(pen);
        // Subtracting a quarter turn puts spoke 0 at the top; as y grows downwards, higher indexes
        // follow clockwise.
        const double angle = 2 * std::numbers::pi * i / spokes - std::numbers::pi / 2;
        const QPointF direction(std::cos(angle), std::sin(angle));
        painter.drawLine(centre + direction * inner, centre + direction * outer);
    }
}

void BusyIndicator::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    timer_.start();
}

void BusyIndicator::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    timer_.stop();
}
