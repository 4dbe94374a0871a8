#include "TaskDiagram.h"

#include <QLineF>
#include <QPainter>
#include <QPolygonF>

namespace kiv::app {

const QList<WorkflowNode>& workflowNodes() {
    // What a node shows and what it presets differ in places (three staff shown, two preset; titles
    // with and without a dash; "成品交库" preset as "成品入库"): the preset is what goes into the task.
    static const QList<WorkflowNode> nodes{
        {1,
         {0, 17},
         {"业务需求", "了解项目信息，初填评审表", "执行人:Avrilna、Bostrel、Halvina"},
         {"业务需求", "了解项目基本信息，如联系人、安装地址、规格、尺寸、现场照片等"},
         "Avrilna|Bostrel"},
        {2,
         {192, 17},
         {"技术评估-结构、施工", "根据评审表完善结构、施工", "执行人:Caddow、Dremi"},
         {"技术评估结构、施工",
          "根据业务员给予的信息如现场照片、尺寸、规格需求、安装环境等设计结构、施工方案"},
         "Caddow|Dremi"},
        {3,
         {384, 17},
         {"技术评估-系统配置", "根据评审表完善系统配置", "执行人:Elvasko、Forlin"},
         {"技术评估系统配置",
          "根据业务员给予的信息如现场照片、尺寸、规格需求、安装环境、顾客需求等设计系统配置方案"},
         "Elvasko|Forlin"},
        {4,
         {384, 96},
         {"技术评估-LCD配置", "根据评审表完善LCD配置", "执行人:Forlin"},
         {"技术评估LCD配置",
          "根据业务员给予的信息如现场照片、尺寸、规格需求、安装环境、顾客需求等设计LCD配置方案"},
         "Forlin"},
        {5,
         {192, 96},
         {"商务评估", "审核评审表，沟通客户", "执行人:Avrilna、Bostrel、Halvina"},
         {"商务评估",
          "根据技术部给予的项目配置方案如结构、施工、系统配备、LCD等信息形成价格预算，上报部门领导。"
          "并依此和客户进行商务活动"},
         "Avrilna|Bostrel"},
        {6,
         {0, 96},
         {"订单确认", "下单信息(规格、尺寸、日期)", "执行人:Avrilna、Bostrel、Halvina"},
         {"订单确认",
          "依项目商务活动，签订项目合同(未签订合同需领导特批)。明确项目地址、联系人、规格、尺寸等详细信息"},
         "Avrilna|Bostrel"},
        {7,
         {0, 257},
         {"生产计划编制、下达", "依订单编制、下达BOM计划", "执行人:Gadrey"},
         {"生产计划编制、下达", "根据项目合同信息，编制BOM单并下发"},
         "Gadrey"},
        {8,
         {192, 177},
         {"生产-模组BOM", "依生产计划处理模组BOM", "执行人:Iselda"},
         {"生产-模组BOM", "根据项目信息及计划BOM需求，出模组BOM"},
         "Iselda"},
        {9,
         {192, 257},
         {"生产-电气BOM", "依生产计划处理电气BOM", "执行人:Gadrey"},
         {"生产-电气BOM", "根据项目信息及计划BOM需求，出电气BOM"},
         "Gadrey"},
        {10,
         {192, 334},
         {"生产-结构BOM", "依生产计划处理结构BOM", "执行人:Caddow、Dremi"},
         {"生产-结构BOM", "根据项目信息及计划BOM需求，出结构BOM"},
         "Caddow|Dremi"},
        {11,
         {384, 257},
         {"生产", "依生产计划进行生产", "执行人:Jorvath"},
         {"生产", "根据项目信息及计划BOM需求，组织安排生产"},
         "Jorvath"},
        {12,
         {384, 334},
         {"成品交库", "依项目信息及BOM单检测成品", "执行人:Kembrel"},
         {"成品入库", "依项目信息及BOM单检测成品，合格方可入库及现场安装"},
         "Kembrel"},
        // The node for a task outside the workflow: it presets nothing but the dispatcher and the times.
        {13, {0, 334}, {"", "常规下单", ""}, {""}, ""},
    };
    return nodes;
}

const QList<WorkflowArrow>& workflowArrows() {
    using D = ArrowDirection;
    static const QList<WorkflowArrow> arrows{
        {1, {165, 35}, {33, 24}, D::Right},        // Memo1 → Memo2
        {2, {357, 35}, {33, 24}, D::Right},        // Memo2 → Memo3
        {3, {461, 68}, {36, 33}, D::Down},         // Memo3 → Memo4
        {4, {360, 112}, {44, 24}, D::Left},        // Memo4 → Memo5
        {5, {168, 112}, {44, 24}, D::Left},        // Memo5 → Memo6
        {6, {69, 173}, {36, 74}, D::Down},         // Memo6 → Memo7 (long)
        {7, {165, 275}, {33, 24}, D::Right},       // Memo7 → Memo9
        {8, {357, 275}, {33, 24}, D::Right},       // Memo9 → Memo11
        {9, {162, 227}, {50, 52}, D::UpRight},     // Memo7 → Memo8
        {10, {354, 305}, {50, 52}, D::UpRight},    // Memo10 → Memo11
        {11, {165, 309}, {50, 52}, D::DownRight},  // Memo7 → Memo10
        {12, {357, 227}, {50, 52}, D::DownRight},  // Memo8 → Memo11
        {13, {461, 307}, {36, 33}, D::Down},       // Memo11 → Memo12
    };
    return arrows;
}

QPixmap drawArrow(QSize size, ArrowDirection direction) {
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);

    const qreal w = size.width(), h = size.height(), margin = 2;
    QLineF shaft;
    switch (direction) {
        case ArrowDirection::Right:
            shaft = {margin, h / 2, w - margin, h / 2};
            break;
        case ArrowDirection::Left:
            shaft = {w - margin, h / 2, margin, h / 2};
            break;
        case ArrowDirection::Down:
            shaft = {w / 2, margin, w / 2, h - margin};
            break;
        case ArrowDirection::UpRight:
            shaft = {margin, h - margin, w - margin, margin};
            break;
        case ArrowDirection::DownRight:
            shaft = {margin, margin, w - margin, h - margin};
            break;
    }

    // The head: a filled triangle at the shaft's end, its length two fifths of the shorter side.
    const qreal headLength = std::min(w, h) / 2.5;
    const qreal headHalfWidth = headLength * 0.6;
    const QPointF tip = shaft.p2();
    const QPointF unit = (shaft.p2() - shaft.p1()) / shaft.length();
    const QPointF normal(-unit.y(), unit.x());
    const QPointF base = tip - unit * headLength;
    const QPolygonF head{tip, base + normal * headHalfWidth, base - normal * headHalfWidth};

    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 3, Qt::SolidLine, Qt::FlatCap));
    painter.drawLine(QLineF(shaft.p1(), base));
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawPolygon(head);
    return pixmap;
}

}  // namespace kiv::app
