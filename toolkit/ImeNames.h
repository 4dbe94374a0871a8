#pragma once
// Input-method name clearing, run by every window at the end of its creation handler.
//
// For each object the window owns, in ownership order (depth first, each parent before its children,
// children in creation order, index 0 upwards), that has a property named "ImeName" (declared with
// Q_PROPERTY or set as a dynamic property; of any type), the property is set to the empty text.
// Objects without the property are passed over and get none. Afterwards no control asks for a
// particular input method: text entry uses whatever input method the user has active.
//
// The toolkit's text controls (Edit, Memo, RichEdit, ComboBox, CheckListBox, DateTimePicker, DataGrid)
// declare ImeName.

class QObject;

namespace kiv::toolkit {

// Returns how many objects had the property.
int ClearImeNames(QObject* owner);

}  // namespace kiv::toolkit
