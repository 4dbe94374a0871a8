#pragma once
// A client-side dataset: the rows of one data packet, with a current row.
//
//   ds.setData(SelectLogin(name, password));   // the empty result (nullopt) throws DataSetError
//   ds.Open();
//   for (ds.First(); !ds.Eof(); ds.Next()) use(ds.FieldByName("Remark"));
//
// setData() loads a packet and opens the dataset, the current row being the first. Loading the empty
// result (a failed query) closes the dataset and throws, so the failure reaches the standard error
// report (Guard.h) and the grids over the dataset show no rows. Reading a closed dataset throws too.
// Fields are texts: a null cell reads as the empty text. On a dataset without rows FieldByName() of
// an existing column reads as the empty text.
//
// Signals: loaded() after every setData() and Close(); currentChanged(row) when the current row moves.

#include <QObject>
#include <QStringList>
#include <optional>
#include <stdexcept>

#include "DataPacket.h"

namespace kiv::toolkit {

class DataSetError : public std::runtime_error {
public:
    explicit DataSetError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

class ClientDataSet : public QObject {
    Q_OBJECT
public:
    explicit ClientDataSet(const QString& name = QString(), QObject* parent = nullptr);

    void setData(const std::optional<kiv::protocol::DataPacket>& packet);
    void setData(const kiv::protocol::DataPacket& packet);
    // Opens the loaded packet again; no effect when open; throws when no packet was ever loaded.
    void Open();
    void Close();
    bool Active() const { return mActive; }

    int RecordCount() const;
    bool IsEmpty() const { return RecordCount() == 0; }

    void First();
    void Next();
    void Prior();
    void Last();
    bool Eof() const;  // past the last row (also when there is none)
    bool Bof() const;  // at the first row (also when there is none)
    // The current row, 0 upwards (-1 on an empty dataset); setRecNo() moves it.
    int RecNo() const;
    void setRecNo(int row);

    int FieldCount() const;
    QStringList FieldNames() const;
    // Fields of the current row as text. Names match without regard to case; an unknown name throws.
    QString FieldByName(const QString& name) const;
    QString Fields(int index) const;
    // Any row, for grids.
    QString cell(int row, int column) const;

    const kiv::protocol::DataPacket& packet() const { return mPacket; }

signals:
    void loaded();
    void currentChanged(int row);

private:
    kiv::protocol::DataPacket mPacket;
    bool mHasPacket = false;
    bool mActive = false;
    int mRow = 0;  // may equal RecordCount() (Eof)

    void requireActive(const char* what) const;
    void moveTo(int row);
    QString label() const;
};

}  // namespace kiv::toolkit
