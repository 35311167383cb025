<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es">
<context>
    <name>BitLockerNotice</name>
    <message>
        <source>This drive is protected with BitLocker and tied to the security chip of the PC it comes from. It has no password and no recovery key that could be typed here, so it can only be opened on that PC.</source>
        <translation>Este disco está protegido con BitLocker y vinculado al chip de seguridad del PC del que procede. No tiene contraseña ni clave de recuperación que se pueda escribir aquí: solo puede abrirse en ese PC.</translation>
    </message>
    <message>
        <source>This drive is protected with BitLocker. Unlock it with its password or its 48-digit recovery key to see its files.</source>
        <translation>Este disco está protegido con BitLocker. Desbloquéelo con su contraseña o su clave de recuperación de 48 dígitos para ver sus archivos.</translation>
    </message>
    <message>
        <source>Unlock…</source>
        <translation>Desbloquear…</translation>
    </message>
</context>
<context>
    <name>BitLockerUnlockSheet</name>
    <message>
        <source>48 digits, e.g. 123456-123456-…</source>
        <translation>48 dígitos, p. ej. 123456-123456-…</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>Checking… this takes a few seconds.</source>
        <translation>Comprobando… tarda unos segundos.</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Cerrar</translation>
    </message>
    <message>
        <source>Experimental writing to BitLocker drives is switched on (Settings): this drive will be opened for reading and writing. Use it only on a drive whose content you have elsewhere.</source>
        <translation>La escritura experimental en discos BitLocker está activada (Ajustes): este disco se abrirá para leer y escribir. Úsela solo en un disco cuyo contenido tenga en otro lugar.</translation>
    </message>
    <message>
        <source>Forget the saved one</source>
        <translation>Olvidar la guardada</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Contraseña</translation>
    </message>
    <message>
        <source>Recovery key</source>
        <translation>Clave de recuperación</translation>
    </message>
    <message>
        <source>Remember it in my keyring (your password to use it)</source>
        <translation>Guardarla en mi llavero (su contraseña para usarla)</translation>
    </message>
    <message>
        <source>The drive will be opened read-only. Writing to BitLocker drives is experimental and can be switched on in Settings.</source>
        <translation>El disco se abrirá en solo lectura. Escribir en discos BitLocker es experimental y se activa en Ajustes.</translation>
    </message>
    <message>
        <source>The recovery key was shown (and could be printed or saved to a Microsoft account) when BitLocker was switched on. Spaces and dashes do not matter.</source>
        <translation>La clave de recuperación se mostró (y se podía imprimir o guardar en una cuenta de Microsoft) al activar BitLocker. Los espacios y los guiones no importan.</translation>
    </message>
    <message>
        <source>This drive is protected with BitLocker and tied to the security chip of the PC it comes from. It has no password and no recovery key that could be typed here, so it can only be opened on that PC.</source>
        <translation>Este disco está protegido con BitLocker y vinculado al chip de seguridad del PC del que procede. No tiene contraseña ni clave de recuperación que se pueda escribir aquí: solo puede abrirse en ese PC.</translation>
    </message>
    <message>
        <source>Unlock</source>
        <translation>Desbloquear</translation>
    </message>
    <message>
        <source>Unlock this BitLocker drive</source>
        <translation>Desbloquear este disco BitLocker</translation>
    </message>
    <message>
        <source>Unlock with the saved one</source>
        <translation>Desbloquear con la guardada</translation>
    </message>
</context>
<context>
    <name>BitLockerWriteRow</name>
    <message>
        <source>Allow (experimental)</source>
        <translation>Permitir (experimental)</translation>
    </message>
    <message>
        <source>Allow writing to BitLocker drives?</source>
        <translation>¿Permitir escribir en discos BitLocker?</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>EXPERIMENTAL</source>
        <translation>EXPERIMENTAL</translation>
    </message>
    <message>
        <source>Off: unlocked BitLocker drives are opened read-only. On: they can be written, from the next time one is unlocked. This has been tested on test volumes only, not yet against Windows: use it on drives whose content you also have elsewhere.</source>
        <translation>Desactivado: los discos BitLocker desbloqueados se abren en solo lectura. Activado: se puede escribir en ellos, desde el próximo desbloqueo. Solo se ha probado en volúmenes de prueba, aún no con Windows: úselo en discos cuyo contenido tenga también en otro lugar.</translation>
    </message>
    <message>
        <source>Reading BitLocker drives is the tested part. Writing has not been checked against Windows yet: a mistake could damage the drive’s content. Keep a copy of anything that matters.</source>
        <translation>Leer discos BitLocker es la parte probada. La escritura aún no se ha comprobado con Windows: un error podría dañar el contenido del disco. Guarde una copia de lo importante.</translation>
    </message>
    <message>
        <source>The setting could not be saved; nothing was changed.</source>
        <translation>No se pudo guardar el ajuste; no se ha cambiado nada.</translation>
    </message>
    <message>
        <source>Write to BitLocker drives</source>
        <translation>Escribir en discos BitLocker</translation>
    </message>
</context>
<context>
    <name>CarveMapView</name>
    <message>
        <source>File found</source>
        <translation>Archivo encontrado</translation>
    </message>
    <message>
        <source>In use by current files</source>
        <translation>Ocupado por archivos actuales</translation>
    </message>
    <message>
        <source>Not read yet</source>
        <translation>Aún sin leer</translation>
    </message>
    <message>
        <source>Old content</source>
        <translation>Contenido anterior</translation>
    </message>
    <message>
        <source>Overwritten</source>
        <translation>Sobrescrito</translation>
    </message>
    <message>
        <source>Read</source>
        <translation>Leído</translation>
    </message>
    <message>
        <source>Read back and checked</source>
        <translation>Releído y comprobado</translation>
    </message>
</context>
<context>
    <name>ConfirmDialog</name>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
</context>
<context>
    <name>DiskAccessStep</name>
    <message>
        <source>Allow the disk tools</source>
        <translation>Permita las herramientas de disco</translation>
    </message>
    <message>
        <source>Format, Defragment and Clone work on a disk directly, through the privileged helper. Linux allows that only to root and to the members of the helper’s group.</source>
        <translation>Formatear, Desfragmentar y Clonar trabajan directamente en un disco, mediante el asistente privilegiado. Linux solo lo permite a root y a los miembros del grupo del asistente.</translation>
    </message>
    <message>
        <source>Helper: </source>
        <translation>Asistente: </translation>
    </message>
    <message>
        <source>Set up the helper</source>
        <translation>Configurar el asistente</translation>
    </message>
    <message>
        <source>The button enables the system service “corvane-helper.socket” with administrator rights.</source>
        <translation>El botón activa el servicio del sistema «corvane-helper.socket» con derechos de administrador.</translation>
    </message>
    <message>
        <source>The helper is running and you may use it.</source>
        <translation>El asistente funciona y usted puede usarlo.</translation>
    </message>
    <message>
        <source>The helper’s configuration (/etc/corvane/helper.conf) is missing: install the helper first.</source>
        <translation>Falta la configuración del asistente (/etc/corvane/helper.conf): instale primero el asistente.</translation>
    </message>
    <message>
        <source>Waiting for the helper. Reading and writing drives works without it; you can also do this later.</source>
        <translation>Esperando al asistente. Leer y escribir discos funciona sin esto; también puede hacerlo más tarde.</translation>
    </message>
    <message>
        <source>Without systemd, the button starts the helper directly, as root, with administrator rights.</source>
        <translation>Sin systemd, el botón inicia el asistente directamente, como root, con derechos de administrador.</translation>
    </message>
</context>
<context>
    <name>DiskMenu</name>
    <message>
        <source>Choose…</source>
        <translation>Elegir…</translation>
    </message>
</context>
<context>
    <name>DoneStep</name>
    <message>
        <source>A drive that Windows hibernated, or that needs chkdsk, is mounted read-only and the app explains why.</source>
        <translation>Un disco que Windows dejó en hibernación, o que necesita chkdsk, se monta en solo lectura y la app explica por qué.</translation>
    </message>
    <message>
        <source>Drives appear in the file manager like any other drive.</source>
        <translation>Los discos aparecen en el gestor de archivos como cualquier otro disco.</translation>
    </message>
    <message>
        <source>Drives stay read-only until the extension is switched on. The pill at the top of the window brings you back here.</source>
        <translation>Los discos quedan en solo lectura hasta que se active la extensión. La pastilla en la parte superior de la ventana lo trae de vuelta aquí.</translation>
    </message>
    <message>
        <source>Eject before unplugging. The window tells you when it is safe.</source>
        <translation>Expulse antes de desconectar. La ventana le indica cuándo es seguro.</translation>
    </message>
    <message>
        <source>Plug in an NTFS drive: it shows up in the window, in the system tray and in the file manager.</source>
        <translation>Conecte un disco NTFS: aparece en la ventana, en la bandeja del sistema y en el gestor de archivos.</translation>
    </message>
    <message>
        <source>You are all set</source>
        <translation>Todo está listo</translation>
    </message>
</context>
<context>
    <name>DriveActionRow</name>
    <message>
        <source>Eject</source>
        <translation>Expulsar</translation>
    </message>
    <message>
        <source>Mount read-only</source>
        <translation>Montar en solo lectura</translation>
    </message>
    <message>
        <source>Mount read/write</source>
        <translation>Montar en escritura</translation>
    </message>
    <message>
        <source>Read-only</source>
        <translation>Solo lectura</translation>
    </message>
    <message>
        <source>Rename the drive</source>
        <translation>Renombrar el disco</translation>
    </message>
    <message>
        <source>Rename…</source>
        <translation>Renombrar…</translation>
    </message>
    <message>
        <source>Show files</source>
        <translation>Mostrar archivos</translation>
    </message>
    <message>
        <source>Unlock…</source>
        <translation>Desbloquear…</translation>
    </message>
    <message>
        <source>Unmount</source>
        <translation>Desmontar</translation>
    </message>
</context>
<context>
    <name>DriveBanner</name>
    <message>
        <source>Authorize…</source>
        <translation>Autorizar…</translation>
    </message>
    <message>
        <source>Check and repair…</source>
        <translation>Verificar y reparar…</translation>
    </message>
    <message>
        <source>Dismiss</source>
        <translation>Descartar</translation>
    </message>
    <message>
        <source>This drive had not been ejected last time. It was checked and repaired when it was mounted. Remember to eject before unplugging.</source>
        <translation>Este disco no se había expulsado la última vez. Se verificó y reparó al montarlo. Recuerde expulsar antes de desconectar.</translation>
    </message>
    <message>
        <source>This drive had not been ejected last time. It was checked when it was mounted and nothing needed repair.</source>
        <translation>Este disco no se había expulsado la última vez. Se verificó al montarlo y no había nada que reparar.</translation>
    </message>
</context>
<context>
    <name>DriveCard</name>
    <message>
        <source> free of </source>
        <translation> libres de </translation>
    </message>
    <message>
        <source>Click to protect this drive from changes (read-only). It applies from the next mount.</source>
        <translation>Haga clic para proteger este disco contra cambios (solo lectura). Se aplica desde el próximo montaje.</translation>
    </message>
    <message>
        <source>Eject</source>
        <translation>Expulsar</translation>
    </message>
    <message>
        <source>Mount</source>
        <translation>Montar</translation>
    </message>
    <message>
        <source>Needs your attention — click for details</source>
        <translation>Requiere atención: haga clic para ver los detalles</translation>
    </message>
    <message>
        <source>Protected: this drive is read-only. Click to allow writing. It applies from the next mount.</source>
        <translation>Protegido: este disco es de solo lectura. Haga clic para permitir escribir. Se aplica desde el próximo montaje.</translation>
    </message>
    <message>
        <source>Show files</source>
        <translation>Mostrar archivos</translation>
    </message>
    <message>
        <source>Unlock…</source>
        <translation>Desbloquear…</translation>
    </message>
</context>
<context>
    <name>DriveDetailView</name>
    <message>
        <source> checks the whole volume and repairs what an interrupted write can leave behind. If everything is in order it opens the volume for reading and writing, and the mark is cleared when you eject it. If it finds damage it does not repair, the volume stays read-only and nothing is changed: use “chkdsk /f” on Windows.</source>
        <translation> verifica todo el volumen y repara lo que puede dejar una escritura interrumpida. Si todo está en orden, abre el volumen para lectura y escritura, y la marca se borra al expulsarlo. Si encuentra daños que no repara, el volumen queda en solo lectura y no se cambia nada: use “chkdsk /f” en Windows.</translation>
    </message>
    <message>
        <source>Always mount this drive read-only</source>
        <translation>Montar siempre este disco en solo lectura</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>Check and repair</source>
        <translation>Verificar y reparar</translation>
    </message>
    <message>
        <source>Check and repair this volume?</source>
        <translation>¿Verificar y reparar este volumen?</translation>
    </message>
    <message>
        <source>Connection</source>
        <translation>Conexión</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>Dispositivo</translation>
    </message>
    <message>
        <source>Eject before unplugging</source>
        <translation>Expulse antes de desconectar</translation>
    </message>
    <message>
        <source>Format</source>
        <translation>Formato</translation>
    </message>
    <message>
        <source>Free</source>
        <translation>Libre</translation>
    </message>
    <message>
        <source>Identifier</source>
        <translation>Identificador</translation>
    </message>
    <message>
        <source>Keep this drive awake</source>
        <translation>Mantener este disco activo</translation>
    </message>
    <message>
        <source>Mounted at</source>
        <translation>Montado en</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Nombre</translation>
    </message>
    <message>
        <source>No waiting for it to spin up again. Uses a little more power.</source>
        <translation>Sin esperas a que vuelva a arrancar. Consume un poco más de energía.</translation>
    </message>
    <message>
        <source>Rename</source>
        <translation>Renombrar</translation>
    </message>
    <message>
        <source>Rename the drive</source>
        <translation>Renombrar el disco</translation>
    </message>
    <message>
        <source>Safe to unplug</source>
        <translation>Se puede desconectar</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Tamaño</translation>
    </message>
    <message>
        <source>Used</source>
        <translation>Usado</translation>
    </message>
    <message>
        <source>not mounted</source>
        <translation>no montado</translation>
    </message>
    <message>
        <source>used</source>
        <translation>usado</translation>
    </message>
</context>
<context>
    <name>EmptyState</name>
    <message>
        <source>It appears here as soon as the system sees it, ready to read and write.</source>
        <translation>Aparece aquí en cuanto el sistema lo detecta, listo para leer y escribir.</translation>
    </message>
    <message>
        <source>Plug in an NTFS drive</source>
        <translation>Conecte un disco NTFS</translation>
    </message>
</context>
<context>
    <name>ExtensionPill</name>
    <message>
        <source>File system extension status</source>
        <translation>Estado de la extensión del sistema de archivos</translation>
    </message>
</context>
<context>
    <name>ExtensionStep</name>
    <message>
        <source> handle drives through FUSE once you switch on its file system extension here.</source>
        <translation> gestione los discos mediante FUSE cuando usted active aquí su extensión del sistema de archivos.</translation>
    </message>
    <message>
        <source>FUSE is not available here: /dev/fuse or fusermount3 is missing. Install the fuse3 package.</source>
        <translation>FUSE no está disponible: falta /dev/fuse o fusermount3. Instale el paquete fuse3.</translation>
    </message>
    <message>
        <source>File System Extension</source>
        <translation>Extensión del sistema de archivos</translation>
    </message>
    <message>
        <source>Linux lets </source>
        <translation>Linux deja que </translation>
    </message>
    <message>
        <source>Switch on the extension</source>
        <translation>Activar la extensión</translation>
    </message>
    <message>
        <source>Switch on the file system extension</source>
        <translation>Active la extensión del sistema de archivos</translation>
    </message>
    <message>
        <source>The extension is enabled.</source>
        <translation>La extensión está activada.</translation>
    </message>
    <message>
        <source>The extension’s FUSE host, corvanefs, is not installed. Install it with the application, then come back here.</source>
        <translation>El anfitrión FUSE de la extensión, corvanefs, no está instalado. Instálelo junto con la aplicación y vuelva aquí.</translation>
    </message>
    <message>
        <source>The switch lets corvanefs mount NTFS drives through FUSE (/dev/fuse, fusermount3).</source>
        <translation>El interruptor deja que corvanefs monte los discos NTFS mediante FUSE (/dev/fuse, fusermount3).</translation>
    </message>
    <message>
        <source>Waiting for you to switch it on…</source>
        <translation>Esperando a que la active…</translation>
    </message>
</context>
<context>
    <name>HelpContent</name>
    <message>
        <source>Click a question to open it.</source>
        <translation>Haga clic en una pregunta para abrirla.</translation>
    </message>
</context>
<context>
    <name>HelperStatusRow</name>
    <message>
        <source>Format and Defragment ask for the administrator password at every run. To use the helper instead, set it up: </source>
        <translation>Formatear y Desfragmentar piden la contraseña de administrador cada vez. Para usar el asistente, configúrelo: </translation>
    </message>
    <message>
        <source>Format and Defragment go through the helper, running in the background.</source>
        <translation>Formatear y Desfragmentar pasan por el asistente, que funciona en segundo plano.</translation>
    </message>
    <message>
        <source>Helper: </source>
        <translation>Asistente: </translation>
    </message>
    <message>
        <source>Set up the helper…</source>
        <translation>Configurar el asistente…</translation>
    </message>
    <message>
        <source>the system service “corvane-helper.socket” is enabled with administrator rights (pkexec).</source>
        <translation>el servicio del sistema «corvane-helper.socket» se activa con derechos de administrador (pkexec).</translation>
    </message>
    <message>
        <source>without systemd, the helper is started directly, as root, with administrator rights (pkexec).</source>
        <translation>sin systemd, el asistente se inicia directamente, como root, con derechos de administrador (pkexec).</translation>
    </message>
</context>
<context>
    <name>MenuBarContent</name>
    <message>
        <source>Extension not enabled</source>
        <translation>Extensión no activada</translation>
    </message>
    <message>
        <source>No NTFS drive connected</source>
        <translation>Ningún disco NTFS conectado</translation>
    </message>
    <message>
        <source>Open </source>
        <translation>Abrir </translation>
    </message>
    <message>
        <source>Read &amp; write is on</source>
        <translation>Lectura y escritura activas</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Ajustes</translation>
    </message>
</context>
<context>
    <name>MenuDriveRow</name>
    <message>
        <source> free</source>
        <translation> libres</translation>
    </message>
    <message>
        <source>Eject</source>
        <translation>Expulsar</translation>
    </message>
    <message>
        <source>Mount</source>
        <translation>Montar</translation>
    </message>
    <message>
        <source>Needs attention — open </source>
        <translation>Requiere atención: abra </translation>
    </message>
    <message>
        <source>Show files</source>
        <translation>Mostrar archivos</translation>
    </message>
    <message>
        <source>Unlock…</source>
        <translation>Desbloquear…</translation>
    </message>
</context>
<context>
    <name>OptionsStep</name>
    <message>
        <source> when I log in</source>
        <translation> al iniciar sesión</translation>
    </message>
    <message>
        <source>How should drives behave?</source>
        <translation>¿Cómo deben comportarse los discos?</translation>
    </message>
    <message>
        <source>Notify me when a drive is ready</source>
        <translation>Avisarme cuando un disco esté listo</translation>
    </message>
    <message>
        <source>Notify me when a drive is safe to unplug</source>
        <translation>Avisarme cuando un disco se pueda desconectar</translation>
    </message>
    <message>
        <source>Open </source>
        <translation>Abrir </translation>
    </message>
    <message>
        <source>You can change all of this later in Settings.</source>
        <translation>Puede cambiar todo esto más tarde en Ajustes.</translation>
    </message>
</context>
<context>
    <name>OtherDrivesList</name>
    <message>
        <source>Check and repair</source>
        <translation>Verificar y reparar</translation>
    </message>
    <message>
        <source>Checking…</source>
        <translation>Verificando…</translation>
    </message>
    <message>
        <source>Checking… %1%</source>
        <translation>Verificando… %1&#xa0;%</translation>
    </message>
    <message>
        <source>Dismiss</source>
        <translation>Descartar</translation>
    </message>
    <message>
        <source>Keep awake</source>
        <translation>Mantener activo</translation>
    </message>
    <message>
        <source>Other drives</source>
        <translation>Otros discos</translation>
    </message>
    <message>
        <source>System disk</source>
        <translation>Disco del sistema</translation>
    </message>
    <message>
        <source>The system reads and writes these by itself. The Format and Clone tools work on any of them.</source>
        <translation>El sistema los lee y escribe por sí mismo. Las herramientas Formatear y Clonar funcionan con todos.</translation>
    </message>
    <message>
        <source>Unplugged without ejecting</source>
        <translation>Desconectado sin expulsar</translation>
    </message>
</context>
<context>
    <name>SettingsContent</name>
    <message>
        <source> in the system tray</source>
        <translation> en la bandeja del sistema</translation>
    </message>
    <message>
        <source> when I log in</source>
        <translation> al iniciar sesión</translation>
    </message>
    <message>
        <source>A very fragmented file is rewritten in fewer pieces the first time its size changes, which needs free space for one copy of it.</source>
        <translation>Un archivo muy fragmentado se reescribe en menos partes la primera vez que cambia de tamaño, lo que requiere espacio libre para una copia.</translation>
    </message>
    <message>
        <source>Allow writes</source>
        <translation>Permitir la escritura</translation>
    </message>
    <message>
        <source>Appearance</source>
        <translation>Apariencia</translation>
    </message>
    <message>
        <source>Compressed and encrypted files can be read (compressed) but not modified.</source>
        <translation>Los archivos comprimidos y cifrados se pueden leer (los comprimidos) pero no modificar.</translation>
    </message>
    <message>
        <source>Dark</source>
        <translation>Oscuro</translation>
    </message>
    <message>
        <source>Disk tools</source>
        <translation>Herramientas de disco</translation>
    </message>
    <message>
        <source>Drives</source>
        <translation>Discos</translation>
    </message>
    <message>
        <source>Drives kept read-only</source>
        <translation>Discos mantenidos en solo lectura</translation>
    </message>
    <message>
        <source>Good to know</source>
        <translation>Bueno saber</translation>
    </message>
    <message>
        <source>Keeps the system tray tally, the notifications and the scheduled copy jobs working.</source>
        <translation>Mantiene activos el contador de la bandeja del sistema, los avisos y las copias programadas.</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Idioma</translation>
    </message>
    <message>
        <source>Light</source>
        <translation>Claro</translation>
    </message>
    <message>
        <source>No journal: a drive unplugged without eject is checked and repaired at its next mount, but what was being written at that moment can be lost.</source>
        <translation>Sin registro: un disco desconectado sin expulsar se verifica y repara en el siguiente montaje, pero lo que se estaba escribiendo en ese momento puede perderse.</translation>
    </message>
    <message>
        <source>None. Open a drive in the main window to protect it from writes.</source>
        <translation>Ninguno. Abra un disco en la ventana principal para protegerlo contra la escritura.</translation>
    </message>
    <message>
        <source>Notifications</source>
        <translation>Notificaciones</translation>
    </message>
    <message>
        <source>Open </source>
        <translation>Abrir </translation>
    </message>
    <message>
        <source>Reduce motion</source>
        <translation>Reducir el movimiento</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Ajustes</translation>
    </message>
    <message>
        <source>Show </source>
        <translation>Mostrar </translation>
    </message>
    <message>
        <source>Stops the flowing background, floating drives and tilting cards.</source>
        <translation>Detiene el fondo en movimiento, los discos flotantes y la inclinación de las tarjetas.</translation>
    </message>
    <message>
        <source>System</source>
        <translation>Sistema</translation>
    </message>
    <message>
        <source>Theme</source>
        <translation>Tema</translation>
    </message>
    <message>
        <source>Untitled</source>
        <translation>Sin título</translation>
    </message>
    <message>
        <source>When a drive is ready</source>
        <translation>Cuando un disco está listo</translation>
    </message>
    <message>
        <source>When a drive is safe to unplug</source>
        <translation>Cuando un disco se puede desconectar</translation>
    </message>
    <message>
        <source>Windows symbolic links appear as ordinary files and folders; none are created.</source>
        <translation>Los enlaces simbólicos de Windows aparecen como archivos y carpetas normales; no se crea ninguno.</translation>
    </message>
</context>
<context>
    <name>SettingsWindow</name>
    <message>
        <source>Settings</source>
        <translation>Ajustes</translation>
    </message>
</context>
<context>
    <name>SetupWizard</name>
    <message>
        <source>Back</source>
        <translation>Atrás</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Continuar</translation>
    </message>
    <message>
        <source>Skip for now</source>
        <translation>Omitir por ahora</translation>
    </message>
    <message>
        <source>Start using </source>
        <translation>Empezar a usar </translation>
    </message>
</context>
<context>
    <name>TopBar</name>
    <message>
        <source>Eject all drives</source>
        <translation>Expulsar todos los discos</translation>
    </message>
    <message>
        <source>Eject the drive</source>
        <translation>Expulsar el disco</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Ayuda</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Ajustes</translation>
    </message>
    <message>
        <source>Two copies of the file system extension are installed</source>
        <translation>Hay dos copias de la extensión del sistema de archivos instaladas</translation>
    </message>
</context>
<context>
    <name>UpdateButton</name>
    <message>
        <source>Update </source>
        <translation>Actualización </translation>
    </message>
</context>
<context>
    <name>WelcomeStep</name>
    <message>
        <source>Always eject before unplugging. A drive pulled out without ejecting is checked and repaired the next time, but what was being written can be lost.</source>
        <translation>Expulse siempre antes de desconectar. Un disco retirado sin expulsar se verifica y repara la próxima vez, pero lo que se estaba escribiendo puede perderse.</translation>
    </message>
    <message>
        <source>As with any disk tool, keep a backup of anything important.</source>
        <translation>Como con cualquier herramienta de discos, guarde una copia de seguridad de lo importante.</translation>
    </message>
    <message>
        <source>Read and write Windows NTFS drives on your computer.</source>
        <translation>Lea y escriba en discos NTFS de Windows desde su ordenador.</translation>
    </message>
    <message>
        <source>Welcome to </source>
        <translation>Bienvenido a </translation>
    </message>
</context>
<context>
    <name>drive</name>
    <message>
        <source>Untitled</source>
        <translation>Sin título</translation>
    </message>
</context>
</TS>
