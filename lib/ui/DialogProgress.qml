import QtQuick
import Morvaleq.Look

ProgressRing {
    objectName: "dialogProgress"
    width: 40
    height: 40
    strokeWidth: 4
    color: Theme.primary
}
