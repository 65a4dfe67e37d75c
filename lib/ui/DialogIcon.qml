import QtQuick
import Morvaleq.Look

Icon {
    property QtObject dialog
    color: Theme.primary
}
