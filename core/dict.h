// CKTDict: the settings dictionary. Every settings set of a document, every
// record of the text files, every exchange, element, component and forced error
// being loaded or saved passes through one. A key maps to one element of four
// kinds: a typed value, a list of 32-bit integers, a list of typed values, or a
// list of integer lists. Keys are exact and case-sensitive; iteration (and so
// every written record) runs in ascending byte order of the keys.
#pragma once

#include <map>
#include <memory>
#include <type_traits>
#include <vector>

#include "core/type_data.h"
#include "core/value_text.h"
#include "platform/cstring.h"
#include "platform/types.h"

using LongVector = std::vector<LONG>;
using LongVector2 = std::vector<LongVector>;
using DataVector = std::vector<CQorTypeData>;

enum DictElemKind : int {
    DEK_DATA = 0,          // CKTDictElemData
    DEK_LONG_VECTOR = 1,   // CKTDictElemLongVector
    DEK_DATA_VECTOR = 2,   // CKTDictElemDataVector
    DEK_LONG_VECTOR2 = 3,  // CKTDictElemLongVector2
};

class CKTDictElem {
public:
    virtual ~CKTDictElem() = default;
    int GetKind() const { return m_kind; }

protected:
    explicit CKTDictElem(int kind) : m_kind(kind) {}
    CKTDictElem(const CKTDictElem&) = default;
    CKTDictElem& operator=(const CKTDictElem&) { return *this; }  // the kind never changes

private:
    int m_kind;
};

class CKTDictElemData : public CKTDictElem {
public:
    CKTDictElemData() : CKTDictElem(DEK_DATA) {}
    explicit CKTDictElemData(const CQorTypeData& value) : CKTDictElem(DEK_DATA), m_value(value) {}
    CQorTypeData m_value;
};

class CKTDictElemLongVector : public CKTDictElem {
public:
    CKTDictElemLongVector() : CKTDictElem(DEK_LONG_VECTOR) {}
    explicit CKTDictElemLongVector(LongVector items) : CKTDictElem(DEK_LONG_VECTOR), m_items(std::move(items)) {}
    LongVector m_items;
};

class CKTDictElemDataVector : public CKTDictElem {
public:
    CKTDictElemDataVector() : CKTDictElem(DEK_DATA_VECTOR) {}
    explicit CKTDictElemDataVector(DataVector items) : CKTDictElem(DEK_DATA_VECTOR), m_items(std::move(items)) {}
    DataVector m_items;
};

class CKTDictElemLongVector2 : public CKTDictElem {
public:
    CKTDictElemLongVector2() : CKTDictElem(DEK_LONG_VECTOR2) {}
    explicit CKTDictElemLongVector2(LongVector2 items) : CKTDictElem(DEK_LONG_VECTOR2), m_items(std::move(items)) {}
    LongVector2 m_items;
};

// Orders keys by plain byte comparison.
struct CStringLess {
    bool operator()(const CString& a, const CString& b) const { return a.str() < b.str(); }
};

class CKTDict {
public:
    using Map = std::map<CString, std::unique_ptr<CKTDictElem>, CStringLess>;

    CKTDict() = default;
    CKTDict(const CKTDict& other) { CopyFrom(other); }
    CKTDict& operator=(const CKTDict& other);
    CKTDict(CKTDict&&) noexcept = default;
    CKTDict& operator=(CKTDict&&) noexcept = default;
    ~CKTDict() { Clear(); }

    void Clear() { m_map.clear(); }
    void Remove(const CString& key) { m_map.erase(key); }

    bool Has(const CString& key) const { return m_map.count(key) != 0; }
    // The element under the key, nullptr when absent.
    const CKTDictElem* Find(const CString& key) const;
    bool IsEmpty() const { return m_map.empty(); }
    int GetCount() const { return static_cast<int>(m_map.size()); }
    Map::const_iterator begin() const { return m_map.begin(); }
    Map::const_iterator end() const { return m_map.end(); }

    // Scalar getters: an absent key, or one of another kind, gives the empty
    // text, 0 or the default value (0, width 32, TD_SIGNED).
    CString GetString(const CString& key) const;
    int GetInt(const CString& key) const;                           // low 32 bits of GetValue
    int GetLong(const CString& key) const;                          // low 32 bits of GetInt64
    LONGLONG GetInt64(const CString& key, LONGLONG def = 0) const;  // def only when absent
    CQorTypeData GetValue(const CString& key) const;

    // The default when the key is absent; else GetInt converted to T (so a key
    // of another kind gives 0; a bool is true when non-zero).
    template <class T>
    T GetOrDefault(const CString& key, T def) const {
        static_assert(std::is_arithmetic_v<T> || std::is_enum_v<T>);
        return Has(key) ? static_cast<T>(GetInt(key)) : def;
    }
    // As GetOrDefault, read through GetLong.
    template <class T>
    T GetLongOrDefault(const CString& key, T def) const {
        static_assert(std::is_arithmetic_v<T> || std::is_enum_v<T>);
        return Has(key) ? static_cast<T>(GetLong(key)) : def;
    }
    BOOL GetBoolDefault(const CString& key, BOOL def) const {
        return Has(key) ? (GetInt(key) != 0 ? TRUE : FALSE) : def;
    }

    LongVector GetLongVector(const CString& key) const;
    DataVector GetValueVector(const CString& key) const;
    LongVector2 GetLongVector2(const CString& key) const;

    // Setters replace an element of another kind and overwrite one of their own.
    void SetValue(const CString& key, const CQorTypeData& value);
    void SetString(const CString& key, const CString& text);
    void SetInt(const CString& key, int value);
    void SetLongVector(const CString& key, const LongVector& items);
    void SetValueVector(const CString& key, const DataVector& items);
    void SetLongVector2(const CString& key, const LongVector2& items);

    // Adds a deep copy of every element of the other dictionary whose key is
    // not present here; present keys keep their own element.
    void CopyFrom(const CKTDict& other);

    // Parses a value text (scalar or list form) and stores it under the key.
    // FALSE when the text is malformed (a list without its closing bracket, a
    // count larger than the text could hold, a scalar or list item that is
    // neither a value nor a known word, such as "5O0"): then nothing is stored
    // and an earlier element under the key stays. An empty text stores an
    // empty value. Exact (a document's own file): FALSE too when a list holds
    // fewer or more items than its count, or an item of a number list does
    // not fit 32 bits.
    BOOL ParseEntry(const CString& key, const CString& text, const KeywordMap* keywords, bool exact = false);

    // The value text of the element; empty when the key is absent.
    CString FormatEntry(const CString& key) const;

private:
    template <class E>
    E* FindKind(const CString& key) const;
    template <class E, class P>
    void Store(const CString& key, P&& payload);

    Map m_map;
};
