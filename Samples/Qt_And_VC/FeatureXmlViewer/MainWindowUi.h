#pragma once
// The main window's widgets, built in code.

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWidget>

// Its pointer members hold no value until setupUi runs. The widgets they point to are owned
// through Qt's parent chain, not by this class.
class Ui_MainWindow {
public:
    QWidget* centralwidget;
    QVBoxLayout* verticalLayout;
    QHBoxLayout* horizontalLayout;
    QLabel* label;
    QLineEdit* lineEdit;
    QPushButton* btnSelectXml;
    QPushButton* btnRefresh;
    QFrame* line;
    QStackedWidget* stackedWidget;
    QWidget* page;
    QVBoxLayout* verticalLayout_2;
    QLabel* labelDragDropTip;
    QLabel* labelCopyright;
    QWidget* page1;
    QVBoxLayout* verticalLayoutPropertyWidget;
    QHBoxLayout* horizontalLayoutPropertyWidget;
    QWidget* widgetCommand;
    QGridLayout* gridLayoutPropertyWidget;
    QHBoxLayout* horizontalLayout_2;
    QLabel* labelClipboardContent_2;
    QLabel* labelClipboardContent;
    QPushButton* btnClearTableWiget;
    QTableWidget* tableWidget;

    // Must run once, before any member is read. MainWindow calls it first in its constructor.
    void setupUi(QMainWindow* MainWindow)
    {
        MainWindow->setObjectName("MainWindow");
        MainWindow->resize(1149, 685);
        MainWindow->setWindowTitle("相机属性 XML 预览及串口指令生成");
        centralwidget = named(new QWidget(MainWindow), "centralwidget");
        verticalLayout = named(new QVBoxLayout(centralwidget), "verticalLayout");

        // Built without a parent; addLayout below gives it its owner.
        horizontalLayout = named(new QHBoxLayout(), "horizontalLayout");
        label = named(new QLabel("XML:", centralwidget), "label");
        lineEdit = named(new QLineEdit(centralwidget), "lineEdit");
        lineEdit->setMinimumHeight(30);
        // The object names of both buttons match MainWindow's on_btnSelectXml_clicked and
        // on_btnRefresh_clicked, so renaming either breaks the automatic connection.
        btnSelectXml = named(new QPushButton("选择", centralwidget), "btnSelectXml");
        btnSelectXml->setMinimumHeight(30);
        btnRefresh = named(new QPushButton("刷新", centralwidget), "btnRefresh");
        btnRefresh->setMinimumHeight(30);
        horizontalLayout->addWidget(label);
        horizontalLayout->addWidget(lineEdit);
        horizontalLayout->addWidget(btnSelectXml);
        horizontalLayout->addWidget(btnRefresh);
        verticalLayout->addLayout(horizontalLayout);

        line = named(new QFrame(centralwidget), "line");
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        verticalLayout->addWidget(line);

        stackedWidget = named(new QStackedWidget(centralwidget), "stackedWidget");
        // Has no parent until addWidget puts it in the stack. As the first page added, it gets
        // index 0, which MainWindow shows before a load.
        page = named(new QWidget(), "page");
        verticalLayout_2 = named(new QVBoxLayout(page), "verticalLayout_2");
        labelDragDropTip = named(new QLabel("把属性配置 XML 文件拖动到这里", page), "labelDragDropTip");
        QFont tipFont = labelDragDropTip->font();
        tipFont.setPointSize(15);
        labelDragDropTip->setFont(tipFont);
        labelDragDropTip->setAlignment(Qt::AlignCenter);
        labelDragDropTip->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
        // Left empty here; MainWindow fills in the SDK text and style.
        labelCopyright = named(new QLabel(page), "labelCopyright");
        verticalLayout_2->addWidget(labelDragDropTip);
        verticalLayout_2->addWidget(labelCopyright);
        stackedWidget->addWidget(page);

        // Added second, so it gets index 1, which on_btnRefresh_clicked switches to.
        page1 = named(new QWidget(), "page1");
        verticalLayoutPropertyWidget = named(new QVBoxLayout(page1), "verticalLayoutPropertyWidget");
        verticalLayoutPropertyWidget->setContentsMargins(0, 0, 0, 0);
        horizontalLayoutPropertyWidget = named(new QHBoxLayout(), "horizontalLayoutPropertyWidget");
        horizontalLayoutPropertyWidget->setSpacing(9);
        // MainWindow relies on this widget being in horizontalLayoutPropertyWidget, because it
        // removes it from there to build the splitter.
        widgetCommand = named(new QWidget(page1), "widgetCommand");
        gridLayoutPropertyWidget = named(new QGridLayout(widgetCommand), "gridLayoutPropertyWidget");
        gridLayoutPropertyWidget->setHorizontalSpacing(9);
        // Changes only the top margin to 6 and keeps the style's other margins.
        QMargins margins = gridLayoutPropertyWidget->contentsMargins();
        margins.setTop(6);
        gridLayoutPropertyWidget->setContentsMargins(margins);
        horizontalLayout_2 = named(new QHBoxLayout(), "horizontalLayout_2");
        labelClipboardContent_2 = named(new QLabel("当前剪切板内容:", widgetCommand), "labelClipboardContent_2");
        labelClipboardContent = named(new QLabel("--", widgetCommand), "labelClipboardContent");
        btnClearTableWiget = named(new QPushButton("清空", widgetCommand), "btnClearTableWiget");
        btnClearTableWiget->setMinimumHeight(30);
        horizontalLayout_2->addWidget(labelClipboardContent_2);
        horizontalLayout_2->addWidget(labelClipboardContent);
        // The expanding spacer pushes the clear button to the right edge.
        horizontalLayout_2->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        horizontalLayout_2->addWidget(btnClearTableWiget);
        // Spans both grid columns, as the table below does.
        gridLayoutPropertyWidget->addLayout(horizontalLayout_2, 0, 0, 1, 2);
        tableWidget = named(new QTableWidget(widgetCommand), "tableWidget");
        // One whole row is selected at a time, which matches MainWindow's selectRow on each new
        // row.
        tableWidget->setSelectionMode(QAbstractItemView::SingleSelection);
        tableWidget->setSelectionBehavior(QAbstractItemView::SelectRows);
        // The last column, which holds the command hex, takes the leftover width.
        tableWidget->horizontalHeader()->setStretchLastSection(true);
        gridLayoutPropertyWidget->addWidget(tableWidget, 1, 0, 1, 2);
        horizontalLayoutPropertyWidget->addWidget(widgetCommand);
        verticalLayoutPropertyWidget->addLayout(horizontalLayoutPropertyWidget);
        stackedWidget->addWidget(page1);
        verticalLayout->addWidget(stackedWidget);

        MainWindow->setCentralWidget(centralwidget);
        // Must come after every object name is set, since the connections are made by matching
        // those names.
        QMetaObject::connectSlotsByName(MainWindow);
    }

private:
    // Returns the object with its own type, so a widget can be created, named and stored in one
    // expression.
    template <typename T>
    static T* named(T* object, const char* name)
    {
        object->setObjectName(name);
        return object;
    }
};
