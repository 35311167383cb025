import QtQuick
// The copy form as it opens: the empty drop zone, nothing chosen.
CopyScene {}
