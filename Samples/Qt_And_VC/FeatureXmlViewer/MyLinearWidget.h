#pragma once
// Editor of a linear integer feature: a slider beside a spin box, each following the other.

#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QSlider>
#include <QWidget>

class MyLinearWidget : public QWidget {
    Q_OBJECT
public:
    explicit MyLinearWidget(QWidget* parent = nullptr) : QWidget(parent)
    {
        m_slider = new QSlider(Qt::Horizontal, this);
        m_spinBox = new QDoubleSpinBox(this);
        m_layout = new QHBoxLayout(this);
        m_layout->setContentsMargins(3, 3, 3, 3);
        m_layout->setSpacing(3);
        m_layout->addWidget(m_slider);
        m_layout->addWidget(m_spinBox);
    }

    QSlider* slider() const { return m_slider; }
    QDoubleSpinBox* spinBox() const { return m_spinBox; }

private:
    QSlider* m_slider;
    QDoubleSpinBox* m_spinBox;
    QHBoxLayout* m_layout;
};
