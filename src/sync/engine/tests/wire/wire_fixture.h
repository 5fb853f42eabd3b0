#pragma once

#include "entity_fixture.h"

#include <QJsonDocument>
#include <QJsonObject>

// The entity stores' helpers over a keyed document: what sync sends must hold
// on the documents people sync.
class WireFixture : public EntityFixture {
protected:
    WireFixture()
        : EntityFixture(Keyed {})
    {
    }

    static QString json(const QJsonObject &object)
    {
        return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    }
};
