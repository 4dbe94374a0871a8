#pragma once
// The table model a DataGrid shows: the rows and columns of a ClientDataSet, reset whenever the dataset
// loads a packet or closes (a closed dataset shows no rows). Column titles default to the field names;
// a title, its alignment, a fixed display text for every cell of a column and a background per row can
// be set (DataGrid does that for the window). All of them are dropped when a new packet is loaded.
//
// A dataset destroyed before the model (a window's dataset member goes before ~QWidget deletes the
// window's grids) is forgotten as it goes: the model is then empty and never reads it again.

#include <QAbstractTableModel>
#include <QColor>
#include <QHash>
#include <optional>

namespace kiv::toolkit {

class ClientDataSet;

class DataSetModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit DataSetModel(QObject* parent = nullptr);

    void setDataSet(ClientDataSet* dataSet);
    ClientDataSet* dataSet() const { return mDataSet; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void setColumnTitle(int column, const QString& title, Qt::Alignment alignment);
    void setColumnFixedText(int column, const QString& text);
    // The text every cell of the column shows, when one is set.
    std::optional<QString> fixedText(int column) const;
    void setRowBackground(int row, const QColor& colour);
    QColor rowBackground(int row) const;

signals:
    // After the model has taken a newly loaded packet (or the dataset closed).
    void packetLoaded();

private:
    ClientDataSet* mDataSet = nullptr;
    QHash<int, QString> mTitles;
    QHash<int, Qt::Alignment> mTitleAlignment;
    QHash<int, QString> mFixedText;
    QHash<int, QColor> mBackground;

    void reload();
    void forgetDataSet();
};

}  // namespace kiv::toolkit
