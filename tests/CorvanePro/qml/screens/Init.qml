import QtQuick
import CorvanePro.Foundation
Item { width: 1; height: 1 }
