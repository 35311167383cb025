import QtQuick
import CorvanePro.Shell
MainContent { width: 1000; height: 680; model: null; checker: null }
