<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es">
<context>
    <name>AppModel</name>
    <message>
        <source>“%1” was unplugged without being ejected</source>
        <translation>“%1” se desconectó sin expulsarlo</translation>
    </message>
    <message>
        <source>Something being written may be incomplete. The next time it is plugged in, %1 checks it or offers to. Use Eject before unplugging.</source>
        <translation>Algo que se estaba escribiendo puede haber quedado incompleto. La próxima vez que se conecte, %1 lo verifica u ofrece hacerlo. Use Expulsar antes de desconectar.</translation>
    </message>
</context>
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
    <name>BitLockerUnlock</name>
    <message>
        <source>That password does not open this drive.</source>
        <translation>Esa contraseña no abre este disco.</translation>
    </message>
    <message>
        <source>That recovery key does not open this drive.</source>
        <translation>Esa clave de recuperación no abre este disco.</translation>
    </message>
    <message>
        <source>The drive could not be unlocked.</source>
        <translation>No se pudo desbloquear el disco.</translation>
    </message>
    <message>
        <source>The helper did not return a usable key.</source>
        <translation>El asistente no devolvió una clave utilizable.</translation>
    </message>
    <message>
        <source>This drive needs its password or its recovery key.</source>
        <translation>Este disco necesita su contraseña o su clave de recuperación.</translation>
    </message>
    <message>
        <source>unlock the BitLocker drive</source>
        <translation>desbloquear el disco BitLocker</translation>
    </message>
    <message>
        <source>The password is right, but this BitLocker drive is formatted as exFAT or FAT32, not NTFS. %1 opens BitLocker drives formatted as NTFS.</source>
        <translation>La contraseña es correcta, pero este disco BitLocker está formateado como exFAT o FAT32, no como NTFS. %1 abre discos BitLocker formateados como NTFS.</translation>
    </message>
    <message>
        <source>The helper did not answer. Check that the %1 helper service (corvane-helper.socket) is enabled and running.</source>
        <translation>El asistente no respondió. Compruebe que el servicio %1 (corvane-helper.socket) está activado y en marcha.</translation>
    </message>
    <message>
        <source>Unlocking needs the %1 helper. Allow it in Settings ▸ Disk tools ▸ “Set up the helper…”, then try again.</source>
        <translation>Para desbloquear se necesita el asistente de %1. Permítalo en Ajustes ▸ Herramientas de disco ▸ «Configurar el asistente…» y vuelva a intentarlo.</translation>
    </message>
</context>
<context>
    <name>BitLockerUnlockSheet</name>
    <message>
        <source>48 digits, e.g. 123456-123456-…</source>
        <translation>48 dígitos, p. ej. 123456-123456-…</translation>
    </message>
    <message>
        <source>BitLocker protection is suspended on this drive: Windows opens it without asking, and so does %1.</source>
        <translation>La protección BitLocker está suspendida en este disco: Windows lo abre sin preguntar, y %1 también.</translation>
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
    <name>ClonePane</name>
    <message>
        <source>Choose where to save…</source>
        <translation>Elegir dónde guardar…</translation>
    </message>
    <message>
        <source>Clone…</source>
        <translation>Clonar…</translation>
    </message>
    <message>
        <source>Compared with the source</source>
        <translation>Comparado con el origen</translation>
    </message>
    <message>
        <source>Copied</source>
        <translation>Copiado</translation>
    </message>
    <message>
        <source>Copy from</source>
        <translation>Copiar desde</translation>
    </message>
    <message>
        <source>Erase it and clone</source>
        <translation>Borrarlo y clonar</translation>
    </message>
    <message>
        <source>Every block is copied as it is, so the result is identical whatever the file system: NTFS, exFAT, APFS, Linux. The destination must be at least as large as the source.</source>
        <translation>Cada bloque se copia tal cual, así que el resultado es idéntico sea cual sea el sistema de archivos: NTFS, exFAT, APFS, Linux. El destino debe ser al menos tan grande como el origen.</translation>
    </message>
    <message>
        <source>Everything on the destination will be replaced by a copy of the source. This cannot be undone.</source>
        <translation>Todo el contenido del destino se reemplazará por una copia del origen. Esta acción no se puede deshacer.</translation>
    </message>
    <message>
        <source>No file chosen</source>
        <translation>Ningún archivo elegido</translation>
    </message>
    <message>
        <source>Not copied yet</source>
        <translation>Aún sin copiar</translation>
    </message>
    <message>
        <source>Onto</source>
        <translation>En</translation>
    </message>
    <message>
        <source>Read the copy back and compare it with the source</source>
        <translation>Releer la copia y compararla con el original</translation>
    </message>
    <message>
        <source>To an image file</source>
        <translation>A un archivo de imagen</translation>
    </message>
    <message>
        <source>To another disk</source>
        <translation>A otro disco</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Guardar</translation>
    </message>
    <message>
        <source>Comparing: %1 of %2 checked</source>
        <translation>Comparando: %1 de %2 comprobados</translation>
    </message>
    <message>
        <source>%1 of %2 copied</source>
        <translation>%1 de %2 copiados</translation>
    </message>
    <message>
        <source>Overwrite “%1”?</source>
        <translation>¿Sobrescribir “%1”?</translation>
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
    <name>CopyEngine</name>
    <message>
        <source>no longer exists</source>
        <translation>ya no existe</translation>
    </message>
    <message>
        <source>symbolic link not copied</source>
        <translation>enlace simbólico no copiado</translation>
    </message>
    <message>
        <source>not a regular file</source>
        <translation>no es un archivo normal</translation>
    </message>
    <message>
        <source>the destination is inside this folder</source>
        <translation>el destino está dentro de esta carpeta</translation>
    </message>
    <message>
        <source>the target is the source itself</source>
        <translation>el destino es el propio origen</translation>
    </message>
    <message>
        <source>another chosen item has the same name</source>
        <translation>otro elemento elegido tiene el mismo nombre</translation>
    </message>
</context>
<context>
    <name>CopyFinders</name>
    <message>
        <source>Trash left on the drive</source>
        <translation>Papelera que quedó en el disco</translation>
    </message>
    <message>
        <source>Saved versions of documents</source>
        <translation>Versiones guardadas de documentos</translation>
    </message>
    <message>
        <source>System leftovers (rebuilt when needed)</source>
        <translation>Restos del sistema (se recrean si hace falta)</translation>
    </message>
    <message>
        <source>Folder view settings and thumbnails</source>
        <translation>Ajustes de vista y miniaturas</translation>
    </message>
    <message>
        <source>Mac companion file</source>
        <translation>Archivo auxiliar del Mac</translation>
    </message>
    <message>
        <source>Temporary file</source>
        <translation>Archivo temporal</translation>
    </message>
</context>
<context>
    <name>CopyForm</name>
    <message>
        <source>Add files and folders…</source>
        <translation>Añadir archivos y carpetas…</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>Vaciar</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>Copiar</translation>
    </message>
    <message>
        <source>Copy and verify</source>
        <translation>Copiar y verificar</translation>
    </message>
    <message>
        <source>Copy into</source>
        <translation>Copiar en</translation>
    </message>
    <message>
        <source>Drop files and folders here</source>
        <translation>Suelte archivos y carpetas aquí</translation>
    </message>
    <message>
        <source>Each item is placed under the same folders it had on its drive.</source>
        <translation>Cada elemento se coloca bajo las mismas carpetas que tenía en su disco.</translation>
    </message>
    <message>
        <source>If a file is already there</source>
        <translation>Si un archivo ya existe</translation>
    </message>
    <message>
        <source>Keep both</source>
        <translation>Conservar ambos</translation>
    </message>
    <message>
        <source>Keep the folder structure of the drive</source>
        <translation>Conservar la estructura de carpetas del disco</translation>
    </message>
    <message>
        <source>Move and verify</source>
        <translation>Mover y verificar</translation>
    </message>
    <message>
        <source>Move: remove the originals once verified</source>
        <translation>Mover: eliminar los originales una vez verificados</translation>
    </message>
    <message>
        <source>Replace it</source>
        <translation>Reemplazarlo</translation>
    </message>
    <message>
        <source>Skip it</source>
        <translation>Omitirlo</translation>
    </message>
    <message>
        <source>The destination is inside one of the folders being copied.</source>
        <translation>El destino está dentro de una de las carpetas que se copian.</translation>
    </message>
    <message>
        <source>Update if changed</source>
        <translation>Actualizar</translation>
    </message>
    <message>
        <source>Update if changed: a backup. Only new and changed files are copied.</source>
        <translation>Actualizar: una copia de seguridad. Solo se copian los archivos nuevos o modificados.</translation>
    </message>
    <message>
        <source>Verify after copying: read every file back and compare it with the original (SHA-256)</source>
        <translation>Verificar después de copiar: releer cada archivo y compararlo con el original (SHA-256)</translation>
    </message>
    <message>
        <source>or use “Add files and folders…”</source>
        <translation>o use “Añadir archivos y carpetas…”</translation>
    </message>
</context>
<context>
    <name>CopyPane</name>
    <message>
        <source>1 file</source>
        <translation>1 archivo</translation>
    </message>
    <message>
        <source>1 folder</source>
        <translation>1 carpeta</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Añadir</translation>
    </message>
    <message>
        <source>Choose</source>
        <translation>Elegir</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>Copiar</translation>
    </message>
    <message>
        <source>Copy here</source>
        <translation>Copiar aquí</translation>
    </message>
    <message>
        <source>Two-way sync</source>
        <translation>Sincronización</translation>
    </message>
    <message>
        <source>%1 files</source>
        <translation>%1 archivos</translation>
    </message>
    <message>
        <source>%1 folders</source>
        <translation>%1 carpetas</translation>
    </message>
</context>
<context>
    <name>CopyRuns</name>
    <message>
        <source></source>
        <translation>No se pudieron eliminar </translation>
    </message>
    <message>
        <source>Copy finished</source>
        <translation>Copia terminada</translation>
    </message>
    <message>
        <source>Copy stopped</source>
        <translation>Copia detenida</translation>
    </message>
    <message>
        <source>Every file was read back and is identical (SHA-256).</source>
        <translation>Cada archivo se volvió a leer y es idéntico (SHA-256).</translation>
    </message>
    <message>
        <source>Looking at the files…</source>
        <translation>Analizando los archivos…</translation>
    </message>
    <message>
        <source>The originals were kept, because not every file was copied and verified.</source>
        <translation>Los originales se conservaron, porque no todos los archivos se copiaron y verificaron.</translation>
    </message>
    <message>
        <source>The originals were removed.</source>
        <translation>Los originales se eliminaron.</translation>
    </message>
    <message>
        <source>There was no file to copy.</source>
        <translation>No había ningún archivo que copiar.</translation>
    </message>
    <message>
        <source>There was no file to copy; 1 empty folder was created.</source>
        <translation>No había ningún archivo que copiar; se creó 1 carpeta vacía.</translation>
    </message>
    <message>
        <source>Copied %1 files (%2) in %3.</source>
        <translation>Se copiaron %1 archivos (%2) en %3.</translation>
    </message>
    <message>
        <source>%1 originals could not be removed.</source>
        <translation>No se pudieron eliminar %1 originales.</translation>
    </message>
    <message>
        <source>Nothing to copy: all %1 files were already there, identical. Nothing was changed.</source>
        <translation>Nada que copiar: los %1 archivos ya estaban allí, idénticos. No se modificó nada.</translation>
    </message>
    <message>
        <source>Nothing to copy: all %1 files were already there. Nothing was changed.</source>
        <translation>Nada que copiar: los %1 archivos ya estaban allí. No se modificó nada.</translation>
    </message>
    <message>
        <source>There was no file to copy; %1 empty folders were created.</source>
        <translation>No había ningún archivo que copiar; se crearon %1 carpetas vacías.</translation>
    </message>
    <message>
        <source>Stopped. %1 files were copied; the one in progress was removed.</source>
        <translation>Detenida. Se copiaron %1 archivos; el que estaba en curso se eliminó.</translation>
    </message>
    <message>
        <source>%1 already there, skipped.</source>
        <translation>%1 ya existían, omitidos.</translation>
    </message>
    <message>
        <source>%1 DIFFER from the original: %2</source>
        <translation>%1 DIFIEREN del original: %2</translation>
    </message>
    <message>
        <source>%1 not copied: %2</source>
        <translation>%1 no copiados: %2</translation>
    </message>
    <message>
        <source>Looking at the files… %1 found</source>
        <translation>Analizando los archivos… %1 encontrados</translation>
    </message>
    <message>
        <source>Copying %1 of %2</source>
        <translation>Copiando %1 de %2</translation>
    </message>
    <message>
        <source>%1 of %2</source>
        <translation>%1 de %2</translation>
    </message>
    <message>
        <source>Verifying %1 of %2</source>
        <translation>Verificando %1 de %2</translation>
    </message>
</context>
<context>
    <name>DefragMapView</name>
    <message>
        <source>Being written</source>
        <translation>Escribiéndose</translation>
    </message>
    <message>
        <source>Defragmented</source>
        <translation>Desfragmentado</translation>
    </message>
    <message>
        <source>File table</source>
        <translation>Tabla de archivos</translation>
    </message>
    <message>
        <source>Fragmented</source>
        <translation>Fragmentado</translation>
    </message>
    <message>
        <source>Free</source>
        <translation>Libre</translation>
    </message>
    <message>
        <source>In good shape</source>
        <translation>En buen estado</translation>
    </message>
    <message>
        <source>Zoomed in: this shows the %1 of the drive that hold data. The rest of its %2 is empty and left out.</source>
        <translation>Vista ampliada: se muestran los %1 del disco que contienen datos. El resto de sus %2 está vacío y no se muestra.</translation>
    </message>
</context>
<context>
    <name>DefragPane</name>
    <message>
        <source>Defragment…</source>
        <translation>Desfragmentar…</translation>
    </message>
    <message>
        <source>Each file stored in many small pieces is rewritten in as few pieces as the free space allows. The drive is unmounted while this runs and mounted again afterwards. Compressed and sparse files are left as they are.</source>
        <translation>Cada archivo guardado en muchas partes pequeñas se reescribe en tan pocas partes como permita el espacio libre. El disco se desmonta durante la operación y se vuelve a montar después. Los archivos comprimidos y dispersos se dejan como están.</translation>
    </message>
    <message>
        <source>NTFS drive</source>
        <translation>Disco NTFS</translation>
    </message>
    <message>
        <source>Worth doing on hard disks. On SSDs and USB sticks it brings little and wears the drive, except to make very fragmented files resizable again.</source>
        <translation>Útil en discos duros. En SSD y memorias USB aporta poco y desgasta el disco, salvo para que los archivos muy fragmentados se puedan redimensionar de nuevo.</translation>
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
    <message>
        <source>Your account is not in the group “%1”: an administrator adds it (adduser), then you log in again.</source>
        <translation>Su cuenta no está en el grupo «%1»: un administrador la añade (adduser) y usted vuelve a iniciar sesión.</translation>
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
    <name>DiskMonitor</name>
    <message>
        <source>Mac OS Extended (HFS+)</source>
        <translation>Mac OS Plus (HFS+)</translation>
    </message>
    <message>
        <source>The check found damage that could not be repaired.</source>
        <translation>La verificación encontró daños que no se pudieron reparar.</translation>
    </message>
    <message>
        <source>The drive is in use by another app.</source>
        <translation>Otra app está usando el disco.</translation>
    </message>
    <message>
        <source>The drive is no longer connected.</source>
        <translation>El disco ya no está conectado.</translation>
    </message>
    <message>
        <source>The drive is not mounted.</source>
        <translation>El disco no está montado.</translation>
    </message>
    <message>
        <source>The system did not allow it.</source>
        <translation>El sistema no lo permitió.</translation>
    </message>
    <message>
        <source>The system has no checker for this file system.</source>
        <translation>El sistema no tiene un verificador para este sistema de archivos.</translation>
    </message>
    <message>
        <source>The system refused (error %1).</source>
        <translation>El sistema lo rechazó (error %1).</translation>
    </message>
    <message>
        <source>Unformatted</source>
        <translation>Sin formato</translation>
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
    <name>Drive</name>
    <message>
        <source>A write to this drive failed. Run “chkdsk /f” on Windows before trusting its contents.</source>
        <translation>Falló una escritura en este disco. Ejecute “chkdsk /f” en Windows antes de confiar en su contenido.</translation>
    </message>
    <message>
        <source>BitLocker drives are opened read-only. Writing to them is experimental: it can be switched on in Settings.</source>
        <translation>Los discos BitLocker se abren en solo lectura. Escribir en ellos es experimental: se activa en Ajustes.</translation>
    </message>
    <message>
        <source>Ejecting…</source>
        <translation>Expulsando…</translation>
    </message>
    <message>
        <source>Locked (BitLocker)</source>
        <translation>Bloqueado (BitLocker)</translation>
    </message>
    <message>
        <source>Mounted read-only as requested.</source>
        <translation>Montado en solo lectura, como se pidió.</translation>
    </message>
    <message>
        <source>Mounting…</source>
        <translation>Montando…</translation>
    </message>
    <message>
        <source>Needs attention</source>
        <translation>Requiere atención</translation>
    </message>
    <message>
        <source>Not mounted</source>
        <translation>No montado</translation>
    </message>
    <message>
        <source>Read &amp; write</source>
        <translation>Lectura y escritura</translation>
    </message>
    <message>
        <source>Read-only</source>
        <translation>Solo lectura</translation>
    </message>
    <message>
        <source>Read-only (system driver)</source>
        <translation>Solo lectura (controlador del sistema)</translation>
    </message>
    <message>
        <source>The device itself is write-protected.</source>
        <translation>El propio dispositivo está protegido contra escritura.</translation>
    </message>
    <message>
        <source>This drive was not ejected last time, and the check found damage that only Windows can repair. Nothing was changed. Run “chkdsk /f” on it from Windows.</source>
        <translation>Este disco no se expulsó la última vez y la verificación encontró daños que solo Windows puede reparar. No se cambió nada. Ejecute “chkdsk /f” en él desde Windows.</translation>
    </message>
    <message>
        <source>This volume is marked as needing a check, usually because it was unplugged without being ejected. It is read-only until it is checked: here with “Check and repair”, or on Windows with “chkdsk /f”.</source>
        <translation>Este volumen está marcado como pendiente de verificación, normalmente porque se desconectó sin expulsarlo. Queda en solo lectura hasta que se verifique: aquí con “Verificar y reparar”, o en Windows con “chkdsk /f”.</translation>
    </message>
    <message>
        <source>This volume uses an NTFS variant %1 does not write to.</source>
        <translation>Este volumen usa una variante de NTFS en la que %1 no escribe.</translation>
    </message>
    <message>
        <source>Unmounting…</source>
        <translation>Desmontando…</translation>
    </message>
    <message>
        <source>Windows is hibernated or used Fast Startup on this volume. Start Windows, choose Restart (not Shut down), or turn off Fast Startup, then try again.</source>
        <translation>Windows está en hibernación o usó el inicio rápido en este volumen. Inicie Windows, elija Reiniciar (no Apagar) o desactive el inicio rápido, y vuelva a intentarlo.</translation>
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
    <name>DriveActions</name>
    <message>
        <source>(The file system extension that answered is an older copy: quit every copy of the app, log out if needed, and try again.)</source>
        <translation>(La extensión del sistema de archivos que respondió es una copia antigua: cierre todas las copias de la app, cierre la sesión si hace falta y vuelva a intentarlo.)</translation>
    </message>
    <message>
        <source>Checked: the volume is in order.</source>
        <translation>Verificado: el volumen está en orden.</translation>
    </message>
    <message>
        <source>Ejected, but a write had failed. Check the drive on Windows.</source>
        <translation>Expulsado, pero una escritura había fallado. Verifique el disco en Windows.</translation>
    </message>
    <message>
        <source>It had not been ejected last time: checked, repaired, ready to read and write.</source>
        <translation>No se había expulsado la última vez: verificado, reparado y listo para leer y escribir.</translation>
    </message>
    <message>
        <source>Mounted read-only.</source>
        <translation>Montado en solo lectura.</translation>
    </message>
    <message>
        <source>Ready to read and write.</source>
        <translation>Listo para leer y escribir.</translation>
    </message>
    <message>
        <source>Safe to unplug.</source>
        <translation>Se puede desconectar.</translation>
    </message>
    <message>
        <source>The drive was unlocked but could not be mounted.</source>
        <translation>El disco se desbloqueó pero no se pudo montar.</translation>
    </message>
    <message>
        <source>The password is right, but the file system extension did not receive the key. Unplug the drive, plug it back in and unlock it again. (step 1)</source>
        <translation>La contraseña es correcta, pero la extensión del sistema de archivos no recibió la clave. Desconecte el disco, vuelva a conectarlo y desbloquéelo de nuevo. (paso 1)</translation>
    </message>
    <message>
        <source>The volume could not be mounted.</source>
        <translation>No se pudo montar el volumen.</translation>
    </message>
    <message>
        <source>Unlocked, read-only.</source>
        <translation>Desbloqueado, en solo lectura.</translation>
    </message>
    <message>
        <source>Unlocked: ready to read and write.</source>
        <translation>Desbloqueado: listo para leer y escribir.</translation>
    </message>
    <message>
        <source>Untitled</source>
        <translation>Sin título</translation>
    </message>
    <message>
        <source>Write access is given only to external drives.</source>
        <translation>El acceso de escritura solo se concede a discos externos.</translation>
    </message>
    <message>
        <source>%1 needs permission to open “%2” for writing.</source>
        <translation>%1 necesita permiso para abrir “%2” para escribir.</translation>
    </message>
    <message>
        <source>The %1 file system extension is not enabled in Settings.</source>
        <translation>La extensión del sistema de archivos de %1 no está activada en Ajustes.</translation>
    </message>
    <message>
        <source>The key could not be passed to the file system extension (Keychain error %1).</source>
        <translation>No se pudo pasar la clave a la extensión del sistema de archivos (error del llavero %1).</translation>
    </message>
    <message>
        <source>The password is right, but the encrypted volume could not be opened (BitLocker layer, code %1).</source>
        <translation>La contraseña es correcta, pero no se pudo abrir el volumen cifrado (capa BitLocker, código %1).</translation>
    </message>
    <message>
        <source>The drive was unlocked, but the NTFS volume inside could not be mounted (code %1).</source>
        <translation>El disco se desbloqueó, pero no se pudo montar el volumen NTFS que contiene (código %1).</translation>
    </message>
    <message>
        <source>The drive is in use by: %1. Close its files there (or quit that app), then try again.</source>
        <translation>El disco está en uso por: %1. Cierre allí sus archivos (o salga de esa app) y vuelva a intentarlo.</translation>
    </message>
    <message>
        <source>The check did not complete: %1</source>
        <translation>La verificación no terminó: %1</translation>
    </message>
    <message>
        <source>The check did not complete: %1 Check the drive on Windows.</source>
        <translation>La verificación no terminó: %1 Verifique el disco en Windows.</translation>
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
        <source>Linux did not let %1 open this drive for writing. An administrator can allow it; the permission lasts until the drive is unplugged.</source>
        <translation>Linux no dejó que %1 abriera este disco para escribir. Un administrador puede permitirlo; el permiso dura hasta que se desconecte el disco.</translation>
    </message>
    <message>
        <source>This drive had not been ejected last time. It was checked and repaired when it was mounted. Remember to eject before unplugging.</source>
        <translation>Este disco no se había expulsado la última vez. Se verificó y reparó al montarlo. Recuerde expulsar antes de desconectar.</translation>
    </message>
    <message>
        <source>This drive had not been ejected last time. It was checked when it was mounted and nothing needed repair.</source>
        <translation>Este disco no se había expulsado la última vez. Se verificó al montarlo y no había nada que reparar.</translation>
    </message>
    <message>
        <source>This volume is mounted by Linux’s own driver. Mount it with %1 to write to it safely.</source>
        <translation>Este volumen está montado por el controlador de Linux. Móntelo con %1 para escribir en él de forma segura.</translation>
    </message>
</context>
<context>
    <name>DriveCard</name>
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
    <message>
        <source>%1 free of %2</source>
        <translation>%1 libres de %2</translation>
    </message>
</context>
<context>
    <name>DriveDetailView</name>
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
    <message>
        <source>%1 checks the whole volume and repairs what an interrupted write can leave behind. If everything is in order it opens the volume for reading and writing, and the mark is cleared when you eject it. If it finds damage it does not repair, the volume stays read-only and nothing is changed: use “chkdsk /f” on Windows.</source>
        <translation>%1 verifica todo el volumen y repara lo que puede dejar una escritura interrumpida. Si todo está en orden, abre el volumen para lectura y escritura, y la marca se borra al expulsarlo. Si encuentra daños que no repara, el volumen queda en solo lectura y no se cambia nada: use “chkdsk /f” en Windows.</translation>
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
        <source>FUSE is not available here: /dev/fuse or fusermount3 is missing. Install the fuse3 package.</source>
        <translation>FUSE no está disponible: falta /dev/fuse o fusermount3. Instale el paquete fuse3.</translation>
    </message>
    <message>
        <source>File System Extension</source>
        <translation>Extensión del sistema de archivos</translation>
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
    <message>
        <source>Linux lets %1 handle drives through FUSE once you switch on its file system extension here.</source>
        <translation>Linux deja que %1 gestione los discos mediante FUSE cuando usted active aquí su extensión del sistema de archivos.</translation>
    </message>
</context>
<context>
    <name>FileSystems</name>
    <message>
        <source>A drive name can have up to 32 characters, without %1 / : * ? &quot; &lt; &gt; |.</source>
        <translation>El nombre de un disco puede tener hasta 32 caracteres, sin %1 / : * ? &quot; &lt; &gt; |.</translation>
    </message>
    <message>
        <source>FAT32 cannot be larger than 2 TB. Choose exFAT or NTFS for this size.</source>
        <translation>FAT32 no puede superar 2 TB. Elija exFAT o NTFS para este tamaño.</translation>
    </message>
    <message>
        <source>Mac OS Extended</source>
        <translation>Mac OS Plus</translation>
    </message>
    <message>
        <source>Modern Macs only.</source>
        <translation>Solo Mac recientes.</translation>
    </message>
    <message>
        <source>Older Macs, Time Machine on older systems.</source>
        <translation>Mac antiguos, Time Machine en sistemas antiguos.</translation>
    </message>
    <message>
        <source>The drive must be mounted read/write to be renamed.</source>
        <translation>El disco debe estar montado en escritura para cambiarle el nombre.</translation>
    </message>
    <message>
        <source>Untitled</source>
        <translation>Sin título</translation>
    </message>
    <message>
        <source>Windows and Mac without extra software. No journal.</source>
        <translation>Windows y Mac sin software adicional. Sin registro.</translation>
    </message>
    <message>
        <source>Works almost everywhere. Files up to 4 GB.</source>
        <translation>Funciona casi en todas partes. Archivos de hasta 4 GB.</translation>
    </message>
    <message>
        <source>Windows. Read and write on this computer through %1.</source>
        <translation>Windows. Lectura y escritura en este ordenador gracias a %1.</translation>
    </message>
    <message>
        <source>%1 needs at least %2; this one would be %3.</source>
        <translation>%1 necesita al menos %2; esta tendría %3.</translation>
    </message>
</context>
<context>
    <name>FolderRow</name>
    <message>
        <source>Choose…</source>
        <translation>Elegir…</translation>
    </message>
    <message>
        <source>No folder chosen</source>
        <translation>Ninguna carpeta elegida</translation>
    </message>
</context>
<context>
    <name>FormatPane</name>
    <message>
        <source>Delete this partition</source>
        <translation>Eliminar esta partición</translation>
    </message>
    <message>
        <source>Disk or partition</source>
        <translation>Disco o partición</translation>
    </message>
    <message>
        <source>Erase and format…</source>
        <translation>Borrar y formatear…</translation>
    </message>
    <message>
        <source>Erase and partition…</source>
        <translation>Borrar y particionar…</translation>
    </message>
    <message>
        <source>Everything on the whole disk, every partition included, will be erased.</source>
        <translation>Se borrará todo el disco completo, incluidas todas sus particiones.</translation>
    </message>
    <message>
        <source>Everything on this partition is erased and its space becomes free. The other partitions of the disk are not touched. This cannot be undone.</source>
        <translation>Se borra todo el contenido de esta partición y su espacio queda libre. Las demás particiones del disco no se tocan. Esta acción no se puede deshacer.</translation>
    </message>
    <message>
        <source>Everything on this partition will be erased.</source>
        <translation>Se borrará todo el contenido de esta partición.</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Nombre</translation>
    </message>
    <message>
        <source>Split the disk into several partitions</source>
        <translation>Dividir el disco en varias particiones</translation>
    </message>
    <message>
        <source>This cannot be undone.</source>
        <translation>Esta acción no se puede deshacer.</translation>
    </message>
    <message>
        <source>Untitled</source>
        <translation>Sin título</translation>
    </message>
    <message>
        <source>Erase “%1”?</source>
        <translation>¿Borrar “%1”?</translation>
    </message>
    <message>
        <source>Erase and create %1 partitions</source>
        <translation>Borrar y crear %1 particiones</translation>
    </message>
    <message>
        <source>Erase and format as %1</source>
        <translation>Borrar y formatear como %1</translation>
    </message>
    <message>
        <source>Delete the partition “%1”?</source>
        <translation>¿Eliminar la partición “%1”?</translation>
    </message>
</context>
<context>
    <name>HelpContent</name>
    <message>
        <source>%1 Help</source>
        <translation>Ayuda de %1</translation>
    </message>
    <message>
        <source>A drive is read-only</source>
        <translation>Un disco está en solo lectura</translation>
    </message>
    <message>
        <source>A drive protected with BitLocker (the drive encryption of Windows) shows as “Locked (BitLocker)”. Click it, then Unlock, and type its password or its 48-digit recovery key (the key Windows showed, printed or saved to your Microsoft account when BitLocker was switched on). You can keep the password in the desktop’s password store; it is then used only after you confirm with your own password. The drive opens read-only: writing to BitLocker drives is experimental and is switched on in Settings ▸ Disk tools, for drives whose content you also have elsewhere. A drive tied only to the security chip (TPM) of a PC, with no password and no recovery key, can be opened on that PC alone. A drive that was still being encrypted when it left Windows is read-only. Only BitLocker drives formatted as NTFS are opened, not those formatted as exFAT or FAT32. Unlocking needs the helper (see the topic on the helper). The disk tools (Defragment, Rescue, Clone) do not work inside a locked BitLocker drive.</source>
        <translation>Un disco protegido con BitLocker (el cifrado de discos de Windows) aparece como «Bloqueado (BitLocker)». Haga clic en él, luego en Desbloquear, y escriba su contraseña o su clave de recuperación de 48 dígitos (la clave que Windows mostró, imprimió o guardó en su cuenta de Microsoft al activar BitLocker). Puede guardar la contraseña en el depósito de contraseñas del escritorio; entonces solo se usa después de que confirme con su propia contraseña. El disco se abre en solo lectura: escribir en discos BitLocker es experimental y se activa en Ajustes ▸ Herramientas de disco, para discos cuyo contenido también tenga en otro lugar. Un disco ligado solo al chip de seguridad (TPM) de un PC, sin contraseña ni clave de recuperación, solo se abre en ese PC. Un disco cuyo cifrado no había terminado cuando salió de Windows queda en solo lectura. Solo se abren los discos BitLocker formateados en NTFS, no los formateados en exFAT o FAT32. Desbloquear necesita el asistente (vea la pregunta sobre el asistente). Las herramientas de disco (Desfragmentar, Rescate, Clonar) no funcionan dentro de un disco BitLocker bloqueado.</translation>
    </message>
    <message>
        <source>Ask an administrator to add your account to the helper’s group (adduser).</source>
        <translation>Pida a un administrador que añada su cuenta al grupo del asistente (adduser).</translation>
    </message>
    <message>
        <source>BitLocker drives</source>
        <translation>Discos BitLocker</translation>
    </message>
    <message>
        <source>Click a question to open it.</source>
        <translation>Haga clic en una pregunta para abrirla.</translation>
    </message>
    <message>
        <source>Click the pill at the top of the main window, or the button below: the set-up wizard opens at the extension step.</source>
        <translation>Haga clic en la pastilla de la parte superior de la ventana principal, o en el botón de abajo: el asistente de configuración se abre en el paso de la extensión.</translation>
    </message>
    <message>
        <source>Click “Set up the helper” below, or in Settings ▸ Disk tools.</source>
        <translation>Haga clic en «Configurar el asistente» abajo, o en Ajustes ▸ Herramientas de disco.</translation>
    </message>
    <message>
        <source>Click “Switch on the extension”.</source>
        <translation>Haga clic en «Activar la extensión».</translation>
    </message>
    <message>
        <source>Confirm with the administrator password when you are asked.</source>
        <translation>Confirme con la contraseña de administrador cuando se le pida.</translation>
    </message>
    <message>
        <source>Copy &amp; Verify copies files and reads every one back to prove the copy is identical; it can keep the folder structure, move instead of copy, and save a job to run again, every day or when its drive is plugged in; its Two-way sync keeps two folders the same (see “Two-way sync” below). Encrypt locks files in a password-protected vault. Speed test measures how fast a drive reads and writes. Erase free space overwrites the empty part of a drive so deleted files cannot be recovered. Analyze finds the biggest files, duplicates and junk, and compares two folders.</source>
        <translation>Copiar y verificar copia archivos y vuelve a leer cada uno para comprobar que la copia es idéntica; puede conservar la estructura de carpetas, mover en lugar de copiar y guardar una tarea para repetirla cada día o cuando se conecte su disco; su sincronización mantiene dos carpetas iguales (vea «Sincronización» más abajo). Cifrar guarda archivos en una caja fuerte protegida con contraseña. Prueba de velocidad mide lo rápido que un disco lee y escribe. Borrar espacio libre sobrescribe la parte vacía de un disco para que los archivos eliminados no se puedan recuperar. Analizar encuentra los archivos más grandes, los duplicados y los archivos inútiles, y compara dos carpetas.</translation>
    </message>
    <message>
        <source>Copy &amp; Verify ▸ Two-way sync makes two folders hold the same files, for example a folder on this computer and one on a drive you also use on a PC. Choose the two folders and click Preview: nothing is changed until you have seen the list and clicked Synchronise. New and changed files are copied to the other side. A file you deleted on one side is not erased on the other: it is moved there to a folder named “Corvane Sync Trash”, which you empty yourself. A file changed on both sides is kept in both versions; the older one gets the date in its name. Names that differ only by upper and lower case count as the same file, as they do on Windows drives. If the preview would move most of the files to the sync trash, it asks you to check both folders first: that is what an emptied folder, or the wrong drive, looks like. A sync saved as a preset can run every day or when its drive is plugged in; it then stops and tells you whenever such a check is needed.</source>
        <translation>Copiar y verificar ▸ Sincronización hace que dos carpetas tengan los mismos archivos, por ejemplo una carpeta de este ordenador y otra en un disco que también usa en un PC. Elija las dos carpetas y haga clic en Vista previa: nada cambia hasta que haya visto la lista y hecho clic en Sincronizar. Los archivos nuevos y modificados se copian al otro lado. Un archivo que eliminó en un lado no se borra en el otro: se mueve allí a una carpeta llamada «Corvane Sync Trash», que usted vacía. Un archivo modificado en ambos lados se conserva en sus dos versiones; la más antigua lleva la fecha en su nombre. Los nombres que solo difieren en mayúsculas y minúsculas cuentan como el mismo archivo, como en los discos de Windows. Si la vista previa fuera a mover la mayoría de los archivos a la papelera de sincronización, le pide primero que revise las dos carpetas: así se ve una carpeta vaciada, o el disco equivocado. Una sincronización guardada como ajuste puede ejecutarse cada día o cuando se conecta su disco; entonces se detiene y le avisa cada vez que hace falta esa revisión.</translation>
    </message>
    <message>
        <source>Each block is a slice of the drive. Blue: files in good shape. Red: files stored in many pieces. Yellow: where a file is being written right now. Green: files put back in one piece during this run. Purple: the drive’s file table. Grey: free space. On a drive that is mostly empty the map zooms in on the part that holds data, and says so under the legend. Defragmenting helps hard disks; on SSDs and USB sticks it brings little.</source>
        <translation>Cada bloque es una porción del disco. Azul: archivos en buen estado. Rojo: archivos guardados en muchas partes. Amarillo: donde se está escribiendo un archivo ahora mismo. Verde: archivos reunidos en una sola parte durante esta operación. Morado: la tabla de archivos del disco. Gris: espacio libre. En un disco casi vacío el mapa se acerca a la parte que contiene datos, y lo indica bajo la leyenda. Desfragmentar ayuda a los discos duros; en los SSD y las memorias USB aporta poco.</translation>
    </message>
    <message>
        <source>Format erases a disk or one partition and prepares it as NTFS, exFAT, FAT32, APFS or Mac OS Extended. With a whole disk selected, switch on “Split the disk into several partitions” to create two to four partitions, each with its own name, format and size: splitting erases the whole disk. The picture “On this disk now” shows the partitions a disk already has; Reformat and Delete next to one of them act on that partition alone and leave the others as they are. A partition cannot be resized while keeping its files: copy them elsewhere first. To make sure nothing can ever be recovered from a drive you sell or give away, use Erase free space ▸ The whole disk: it overwrites everything with zeroes or with random data, can read the disk back to prove it, and then offers to format it. The disk tools work on external drives only. If a drive is unplugged or stops answering in the middle of one, the tool says “drive disconnected” and stops.</source>
        <translation>Formatear borra un disco o una partición y lo prepara como NTFS, exFAT, FAT32, APFS o Mac OS Plus. Con un disco completo seleccionado, active «Dividir el disco en varias particiones» para crear de dos a cuatro particiones, cada una con su nombre, formato y tamaño: dividir borra todo el disco. La imagen «En este disco ahora» muestra las particiones que ya tiene un disco; Reformatear y Eliminar junto a una de ellas actúan solo sobre esa partición y dejan las demás como están. Una partición no se puede redimensionar conservando sus archivos: cópielos antes a otro lugar. Para asegurarse de que nunca se pueda recuperar nada de un disco que vende o regala, use Borrar espacio libre ▸ Todo el disco: lo sobrescribe todo con ceros o con datos aleatorios, puede releer el disco para demostrarlo y luego ofrece formatearlo. Las herramientas de disco solo funcionan con discos externos. Si un disco se desconecta o deja de responder en medio de una, la herramienta indica «disco desconectado» y se detiene.</translation>
    </message>
    <message>
        <source>Format, Defragment or Clone says it was not allowed</source>
        <translation>Formatear, Desfragmentar o Clonar indica que no está permitido</translation>
    </message>
    <message>
        <source>Formatting, partitions and erasing a whole disk</source>
        <translation>Formatear, particiones y borrar un disco completo</translation>
    </message>
    <message>
        <source>Getting deleted files back</source>
        <translation>Recuperar archivos eliminados</translation>
    </message>
    <message>
        <source>If the page says that FUSE or corvanefs is missing, install the fuse3 package or the application’s corvanefs, then come back.</source>
        <translation>Si la página indica que falta FUSE o corvanefs, instale el paquete fuse3 o el corvanefs de la aplicación y vuelva.</translation>
    </message>
    <message>
        <source>If the status line of %1 reads “Helper: not found”, install the helper first (/usr/lib/corvane/veskal).</source>
        <translation>Si la línea de estado de %1 indica «Asistente: not found», instale primero el asistente (/usr/lib/corvane/veskal).</translation>
    </message>
    <message>
        <source>Linux lets %1 handle NTFS drives only once its file system extension is switched on. You do this once.</source>
        <translation>Linux solo deja que %1 gestione los discos NTFS cuando su extensión del sistema de archivos está activada. Se hace una vez.</translation>
    </message>
    <message>
        <source>Log out and back in, so that your session has the group.</source>
        <translation>Cierre la sesión y vuelva a iniciarla, para que su sesión tenga el grupo.</translation>
    </message>
    <message>
        <source>More help</source>
        <translation>Más ayuda</translation>
    </message>
    <message>
        <source>Open the extension step</source>
        <translation>Abrir el paso de la extensión</translation>
    </message>
    <message>
        <source>Open the set-up wizard</source>
        <translation>Abrir la configuración inicial</translation>
    </message>
    <message>
        <source>Open the support page</source>
        <translation>Abrir la página de soporte</translation>
    </message>
    <message>
        <source>Plug in a drive formatted for Windows (NTFS). It appears in the window and in the file manager like any other drive, and you can open, save, rename and delete files on it. Always eject it before unplugging: the window tells you when it is safe. With the system tray icon on, minimising the window tucks the app away in the system tray; “Open %1” in the tray’s menu brings it back. A hard disk that goes to sleep and makes you wait can be kept awake: open the drive’s panel and switch on “Keep this drive awake”. The switch is not shown for USB sticks, memory cards and SSDs, which do not spin down.</source>
        <translation>Conecte un disco formateado para Windows (NTFS). Aparece en la ventana y en el gestor de archivos como cualquier otro disco, y puede abrir, guardar, renombrar y eliminar archivos en él. Expúlselo siempre antes de desconectarlo: la ventana le indica cuándo es seguro. Con el icono de la bandeja del sistema activado, minimizar la ventana guarda la app en la bandeja del sistema; «Abrir %1» en su menú la trae de vuelta. Un disco duro que se duerme y le hace esperar puede mantenerse despierto: abra el panel del disco y active «Mantener este disco activo». El interruptor no se muestra para memorias USB, tarjetas de memoria y SSD, que no dejan de girar.</translation>
    </message>
    <message>
        <source>Reading the Defragment map</source>
        <translation>Leer el mapa de desfragmentación</translation>
    </message>
    <message>
        <source>Run the disk tools through the helper</source>
        <translation>Usar el asistente para las herramientas de disco</translation>
    </message>
    <message>
        <source>Set the helper up if it is not running, then run the tool again.</source>
        <translation>Configure el asistente si no funciona y vuelva a ejecutar la herramienta.</translation>
    </message>
    <message>
        <source>Set up the helper</source>
        <translation>Configurar el asistente</translation>
    </message>
    <message>
        <source>Stop using the drive as soon as you notice: every new file written to it can land on what you want back. Open Rescue ▸ Recover deleted files. “Look for deleted files” reads the drive’s file table: it takes seconds and returns files with their names, as long as their entry was not reused. If that is not enough, or the drive was formatted, “Deep scan” reads the whole drive and recognises files by their content: photos (JPEG, PNG, GIF, TIFF and camera RAW), PDF, Office documents old and new, RTF, ZIP, 7z and RAR archives, music (MP3, WAV) and videos (MP4, MOV, AVI). It is slower, the files come back without names, and those that were stored in several pieces come back damaged. A map shows what was read and where files were found, and Stop keeps what was found so far. The list shows the folder each file was in, and “Put files back in their folders” recreates those folders where you save. Files macOS and Windows leave behind (Spotlight, Recycle Bin records) are hidden unless you tick “Show system leftovers”. Very large or very fragmented files, whose description spans several entries of the file table, are recovered only when every part of that description is still intact. Recovered files are always saved to another disk. The deep scan also works on drives that are not NTFS (memory cards, exFAT or FAT32 sticks, Mac disks): there it lists the files still on the drive along with the deleted ones. The same Rescue tool can check an NTFS drive and repair what it finds.</source>
        <translation>Deje de usar el disco en cuanto lo note: cada archivo nuevo que se escriba puede caer sobre lo que quiere recuperar. Abra Rescate ▸ Recuperar archivos eliminados. «Buscar archivos eliminados» lee la tabla de archivos del disco: tarda segundos y devuelve los archivos con su nombre, siempre que su entrada no se haya reutilizado. Si no basta, o el disco se formateó, «Análisis profundo» lee todo el disco y reconoce los archivos por su contenido: fotos (JPEG, PNG, GIF, TIFF y RAW de cámara), PDF, documentos de Office antiguos y nuevos, RTF, archivos ZIP, 7z y RAR, música (MP3, WAV) y vídeos (MP4, MOV, AVI). Es más lento, los archivos vuelven sin nombre y los que estaban guardados en varias partes vuelven dañados. Un mapa muestra lo que se leyó y dónde se encontraron archivos, y Detener conserva lo encontrado hasta el momento. La lista muestra la carpeta de cada archivo, y «Volver a poner los archivos en sus carpetas» recrea esas carpetas donde usted guarda. Los archivos que macOS y Windows dejan atrás (Spotlight, registros de la Papelera de reciclaje) se ocultan salvo que marque «Mostrar restos del sistema». Los archivos muy grandes o muy fragmentados, cuya descripción ocupa varias entradas de la tabla de archivos, solo se recuperan si todas las partes de esa descripción siguen intactas. Los archivos recuperados siempre se guardan en otro disco. El análisis profundo también funciona en discos que no son NTFS (tarjetas de memoria, memorias exFAT o FAT32, discos de Mac): allí lista los archivos que siguen en el disco junto con los eliminados. La misma herramienta Rescate puede comprobar un disco NTFS y reparar lo que encuentre.</translation>
    </message>
    <message>
        <source>The card of the drive says why. The usual reasons: the small padlock on the card is closed (click it to allow writing again); Windows was hibernated or shut down with Fast Startup on that drive (start Windows and shut it down completely); the drive needs to be checked in Windows (chkdsk).</source>
        <translation>La tarjeta del disco indica por qué. Las razones habituales: el pequeño candado de la tarjeta está cerrado (haga clic en él para volver a permitir la escritura); Windows se hibernó o se apagó con el inicio rápido en ese disco (inicie Windows y apáguelo por completo); el disco debe comprobarse en Windows (chkdsk).</translation>
    </message>
    <message>
        <source>The disk tools (Format, Defragment, Clone, Rescue, erasing a whole disk, unlocking a BitLocker drive) need administrator rights. Set up the app’s background helper once, and from then on they go through it. Until then each run starts a privileged program with pkexec, which asks for the administrator password.</source>
        <translation>Las herramientas de disco (Formatear, Desfragmentar, Clonar, Rescate, borrar un disco completo, desbloquear un disco BitLocker) necesitan derechos de administrador. Configure una vez el asistente en segundo plano de la app y desde entonces pasan por él. Hasta entonces cada operación inicia un programa privilegiado con pkexec, que pide la contraseña de administrador.</translation>
    </message>
    <message>
        <source>The drive does not appear, or “Enable the extension”</source>
        <translation>El disco no aparece, o «Activar la extensión»</translation>
    </message>
    <message>
        <source>The support page holds the full list of questions and answers. You can also write to support from there: say which Linux distribution and version you use and, when a drive is concerned, its size and how it was formatted.</source>
        <translation>La página de soporte contiene la lista completa de preguntas y respuestas. También puede escribir al soporte desde allí: indique qué distribución de Linux y qué versión usa y, cuando se trate de un disco, su tamaño y cómo se formateó.</translation>
    </message>
    <message>
        <source>These tools work on a disk directly, through the privileged helper, which admits only root and the members of its group (named in /etc/corvane/helper.conf). You do this once. Reading and writing drives does not need it.</source>
        <translation>Estas herramientas trabajan directamente en un disco, mediante el asistente privilegiado, que solo admite a root y a los miembros de su grupo (indicado en /etc/corvane/helper.conf). Se hace una vez. Leer y escribir discos no lo necesita.</translation>
    </message>
    <message>
        <source>Two-way sync</source>
        <translation>Sincronización</translation>
    </message>
    <message>
        <source>Unplug the drive and plug it back in.</source>
        <translation>Desconecte el disco y vuelva a conectarlo.</translation>
    </message>
    <message>
        <source>Using a drive</source>
        <translation>Usar un disco</translation>
    </message>
    <message>
        <source>What the tools do</source>
        <translation>Para qué sirven las herramientas</translation>
    </message>
    <message>
        <source>With systemd this enables the service “corvane-helper.socket”; without it the helper is started directly.</source>
        <translation>Con systemd, esto activa el servicio «corvane-helper.socket»; sin él, el asistente se inicia directamente.</translation>
    </message>
</context>
<context>
    <name>HelpWindow</name>
    <message>
        <source>%1 Help</source>
        <translation>Ayuda de %1</translation>
    </message>
</context>
<context>
    <name>HelperStatusRow</name>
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
        <source>Format and Defragment ask for the administrator password at every run. To use the helper instead, set it up: the system service “corvane-helper.socket” is enabled with administrator rights (pkexec).</source>
        <translation>Formatear y Desfragmentar piden la contraseña de administrador cada vez. Para usar el asistente, configúrelo: el servicio del sistema «corvane-helper.socket» se activa con derechos de administrador (pkexec).</translation>
    </message>
    <message>
        <source>Format and Defragment ask for the administrator password at every run. To use the helper instead, set it up: without systemd, the helper is started directly, as root, with administrator rights (pkexec).</source>
        <translation>Formatear y Desfragmentar piden la contraseña de administrador cada vez. Para usar el asistente, configúrelo: sin systemd, el asistente se inicia directamente, como root, con derechos de administrador (pkexec).</translation>
    </message>
</context>
<context>
    <name>InspectConfirm</name>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
</context>
<context>
    <name>InspectPane</name>
    <message>
        <source>Big files</source>
        <translation>Archivos grandes</translation>
    </message>
    <message>
        <source>Choose</source>
        <translation>Elegir</translation>
    </message>
    <message>
        <source>Choose…</source>
        <translation>Elegir…</translation>
    </message>
    <message>
        <source>Clean up</source>
        <translation>Limpiar</translation>
    </message>
    <message>
        <source>Compare</source>
        <translation>Comparar</translation>
    </message>
    <message>
        <source>Compare the two folders</source>
        <translation>Comparar las dos carpetas</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Eliminar</translation>
    </message>
    <message>
        <source>Duplicates</source>
        <translation>Duplicados</translation>
    </message>
    <message>
        <source>Find duplicates</source>
        <translation>Buscar duplicados</translation>
    </message>
    <message>
        <source>Find the biggest files</source>
        <translation>Buscar los archivos más grandes</translation>
    </message>
    <message>
        <source>First folder</source>
        <translation>Primera carpeta</translation>
    </message>
    <message>
        <source>Folder or drive</source>
        <translation>Carpeta o disco</translation>
    </message>
    <message>
        <source>Look for junk</source>
        <translation>Buscar restos</translation>
    </message>
    <message>
        <source>No folder chosen</source>
        <translation>Ninguna carpeta elegida</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Eliminar</translation>
    </message>
    <message>
        <source>Remove the selected items</source>
        <translation>Eliminar los elementos marcados</translation>
    </message>
    <message>
        <source>Second folder</source>
        <translation>Segunda carpeta</translation>
    </message>
    <message>
        <source>The file goes to the Trash; on a drive without a Trash it is deleted right away.</source>
        <translation>El archivo va a la Papelera; en un disco sin Papelera se elimina de inmediato.</translation>
    </message>
    <message>
        <source>They go to the Trash; on a drive without a Trash they are deleted right away.</source>
        <translation>Van a la Papelera; en un disco sin Papelera se eliminan de inmediato.</translation>
    </message>
    <message>
        <source>%1 identical files · %2 each</source>
        <translation>%1 archivos idénticos · %2 cada uno</translation>
    </message>
    <message>
        <source>Delete “%1”?</source>
        <translation>¿Eliminar “%1”?</translation>
    </message>
    <message>
        <source>Remove %1 items?</source>
        <translation>¿Eliminar %1 elementos?</translation>
    </message>
</context>
<context>
    <name>InspectRow</name>
    <message>
        <source>Delete</source>
        <translation>Eliminar</translation>
    </message>
    <message>
        <source>Inside an application or package</source>
        <translation>Dentro de una aplicación o un paquete</translation>
    </message>
    <message>
        <source>Show in the file manager</source>
        <translation>Mostrar en el gestor de archivos</translation>
    </message>
</context>
<context>
    <name>ItemPicker</name>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>Empty folder</source>
        <translation>Carpeta vacía</translation>
    </message>
</context>
<context>
    <name>LockForm</name>
    <message>
        <source>AES-256 encryption. Without the password nobody can open the vault, not even us: if it is lost and not saved, the files cannot be recovered.</source>
        <translation>Cifrado AES-256. Sin la contraseña nadie puede abrir la bóveda, ni siquiera nosotros: si se pierde y no está guardada, los archivos no se pueden recuperar.</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Añadir</translation>
    </message>
    <message>
        <source>Add more…</source>
        <translation>Añadir más…</translation>
    </message>
    <message>
        <source>Confirm the password</source>
        <translation>Confirmar la contraseña</translation>
    </message>
    <message>
        <source>Drop files and folders to lock</source>
        <translation>Suelte los archivos y carpetas que quiere cifrar</translation>
    </message>
    <message>
        <source>Lock</source>
        <translation>Cifrar</translation>
    </message>
    <message>
        <source>Lock in a vault…</source>
        <translation>Cifrar en una bóveda…</translation>
    </message>
    <message>
        <source>Move the originals to the Trash once the vault is checked</source>
        <translation>Mover los originales a la Papelera cuando se verifique la bóveda</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Contraseña</translation>
    </message>
    <message>
        <source>Save the password in your password manager</source>
        <translation>Guardar la contraseña en su gestor de contraseñas</translation>
    </message>
    <message>
        <source>Suggest a strong password</source>
        <translation>Sugerir una contraseña segura</translation>
    </message>
    <message>
        <source>Vault</source>
        <translation>Bóveda</translation>
    </message>
    <message>
        <source>Vault name</source>
        <translation>Nombre de la bóveda</translation>
    </message>
    <message>
        <source>Vaults</source>
        <translation>Bóvedas</translation>
    </message>
    <message>
        <source>or choose them…</source>
        <translation>o elíjalos…</translation>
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
        <source>Quit %1 (drives stay mounted)</source>
        <translation>Salir de %1 (los discos siguen montados)</translation>
    </message>
    <message>
        <source>Read &amp; write is on</source>
        <translation>Lectura y escritura activas</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Ajustes</translation>
    </message>
    <message>
        <source>“%1”: check on Windows</source>
        <translation>“%1”: verificar en Windows</translation>
    </message>
    <message>
        <source>Open %1</source>
        <translation>Abrir %1</translation>
    </message>
</context>
<context>
    <name>MenuDriveRow</name>
    <message>
        <source>Eject</source>
        <translation>Expulsar</translation>
    </message>
    <message>
        <source>Mount</source>
        <translation>Montar</translation>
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
        <source>Needs attention — open %1</source>
        <translation>Requiere atención: abra %1</translation>
    </message>
    <message>
        <source>%1 free</source>
        <translation>%1 libres</translation>
    </message>
</context>
<context>
    <name>NameFieldRow</name>
    <message>
        <source>Name</source>
        <translation>Nombre</translation>
    </message>
    <message>
        <source>Untitled</source>
        <translation>Sin título</translation>
    </message>
</context>
<context>
    <name>NewVolumes</name>
    <message>
        <source>The new partition could not be found.</source>
        <translation>No se encontró la nueva partición.</translation>
    </message>
    <message>
        <source>%1 needs direct access to the drive to format it as NTFS.</source>
        <translation>%1 necesita acceso directo al disco para formatearlo como NTFS.</translation>
    </message>
</context>
<context>
    <name>OptionsStep</name>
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
        <source>You can change all of this later in Settings.</source>
        <translation>Puede cambiar todo esto más tarde en Ajustes.</translation>
    </message>
    <message>
        <source>Open %1 when I log in</source>
        <translation>Abrir %1 al iniciar sesión</translation>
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
        <source>No waiting for this drive to spin up again, while %1 is open (it can stay in the system tray). Uses a little more power.</source>
        <translation>Sin esperas a que este disco vuelva a arrancar, mientras %1 esté abierto (puede quedarse en la bandeja del sistema). Consume un poco más de energía.</translation>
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
    <name>PartitionEditor</name>
    <message>
        <source>Add a partition</source>
        <translation>Añadir una partición</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Nombre</translation>
    </message>
    <message>
        <source>Remove the last one</source>
        <translation>Quitar la última</translation>
    </message>
    <message>
        <source>the rest</source>
        <translation>el resto</translation>
    </message>
</context>
<context>
    <name>PartitionLayoutView</name>
    <message>
        <source>Delete…</source>
        <translation>Eliminar…</translation>
    </message>
    <message>
        <source>On this disk now</source>
        <translation>En este disco ahora</translation>
    </message>
    <message>
        <source>Reformat…</source>
        <translation>Reformatear…</translation>
    </message>
    <message>
        <source>Resize…</source>
        <translation>Redimensionar…</translation>
    </message>
    <message>
        <source>Not in any partition: %1</source>
        <translation>En ninguna partición: %1</translation>
    </message>
</context>
<context>
    <name>PasswordField</name>
    <message>
        <source>Hide</source>
        <translation>Ocultar</translation>
    </message>
    <message>
        <source>Show</source>
        <translation>Mostrar</translation>
    </message>
</context>
<context>
    <name>PresetsMenu</name>
    <message>
        <source>Delete</source>
        <translation>Eliminar</translation>
    </message>
    <message>
        <source>Load in the window</source>
        <translation>Cargar en la ventana</translation>
    </message>
    <message>
        <source>Presets</source>
        <translation>Ajustes</translation>
    </message>
    <message>
        <source>Run every day</source>
        <translation>Ejecutar cada día</translation>
    </message>
    <message>
        <source>Run now</source>
        <translation>Ejecutar ahora</translation>
    </message>
    <message>
        <source>Run when its drive is plugged in</source>
        <translation>Ejecutar al conectar su disco</translation>
    </message>
    <message>
        <source>Save the current selection as a preset…</source>
        <translation>Guardar la selección como ajuste…</translation>
    </message>
</context>
<context>
    <name>RecoverSection</name>
    <message>
        <source>A deleted file stays on the drive until something else is written where it was. The sooner you look, and the less the drive was used since, the better the chances. Recovered files are always saved to another disk. While the list is open the drive stays unmounted, so that nothing overwrites what can still be saved.</source>
        <translation>Un archivo eliminado sigue en el disco hasta que se escribe otra cosa en su lugar. Cuanto antes busque, y cuanto menos se haya usado el disco desde entonces, mayores son las posibilidades. Los archivos recuperados siempre se guardan en otro disco. Mientras la lista esté abierta el disco permanece desmontado, para que nada sobrescriba lo que aún se puede salvar.</translation>
    </message>
    <message>
        <source>Choose a folder on another disk for the recovered files.</source>
        <translation>Elija una carpeta en otro disco para los archivos recuperados.</translation>
    </message>
    <message>
        <source>Deep scan</source>
        <translation>Análisis profundo</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>Listo</translation>
    </message>
    <message>
        <source>Done: mount the drive again</source>
        <translation>Listo: volver a montar el disco</translation>
    </message>
    <message>
        <source>Look for deleted files</source>
        <translation>Buscar archivos eliminados</translation>
    </message>
    <message>
        <source>Partly overwritten</source>
        <translation>Sobrescrito en parte</translation>
    </message>
    <message>
        <source>Put files back in their folders</source>
        <translation>Volver a poner los archivos en sus carpetas</translation>
    </message>
    <message>
        <source>Recover 1 file…</source>
        <translation>Recuperar 1 archivo…</translation>
    </message>
    <message>
        <source>Recover here</source>
        <translation>Recuperar aquí</translation>
    </message>
    <message>
        <source>Select all</source>
        <translation>Seleccionar todo</translation>
    </message>
    <message>
        <source>Select all intact</source>
        <translation>Seleccionar los intactos</translation>
    </message>
    <message>
        <source>Show system leftovers</source>
        <translation>Mostrar restos del sistema</translation>
    </message>
    <message>
        <source>Start with “Look for deleted files”: it takes seconds and gives files back with their names and folders. If it does not find what you lost, or the drive was formatted, try the deep scan. It reads the whole drive, which takes about as long as copying it (you can stop it and keep what it found), and recognises by their content: photos (JPEG, PNG, GIF, HEIC, TIFF, WebP and the camera formats CR2, NEF, ARW, DNG), documents (PDF, Word, Excel, PowerPoint old and new, RTF), sound (MP3, WAV), videos (MP4, MOV, AVI) and archives (ZIP, 7z, RAR). Those files come back without their names, and a file that was stored in several pieces comes back damaged.</source>
        <translation>Empiece por «Buscar archivos eliminados»: tarda segundos y devuelve los archivos con su nombre y su carpeta. Si no encuentra lo que perdió, o el disco fue formateado, pruebe el análisis profundo. Lee todo el disco, lo que tarda más o menos lo mismo que copiarlo (puede detenerlo y conservar lo encontrado), y reconoce por su contenido: fotos (JPEG, PNG, GIF, HEIC, TIFF, WebP y los formatos de cámara CR2, NEF, ARW, DNG), documentos (PDF, Word, Excel, PowerPoint antiguos y nuevos, RTF), sonido (MP3, WAV), vídeos (MP4, MOV, AVI) y archivos comprimidos (ZIP, 7z, RAR). Esos archivos vuelven sin su nombre, y un archivo que estaba guardado en varias partes vuelve dañado.</translation>
    </message>
    <message>
        <source>“%1” is formatted as %2, not NTFS: only the deep scan works on it. It reads the drive without changing anything, and the drive stays mounted. Here it cannot tell deleted files from the ones still there, so the list holds both. Save what you recover on another drive.</source>
        <translation>“%1” tiene formato %2, no NTFS: solo funciona el análisis profundo. Lee el disco sin modificar nada, y el disco sigue montado. Aquí no puede distinguir los archivos eliminados de los que siguen ahí, así que la lista contiene ambos. Guarde lo que recupere en otro disco.</translation>
    </message>
    <message>
        <source>“%1” is not an NTFS volume: only the deep scan works on it. It reads the drive without changing anything, and the drive stays mounted. Here it cannot tell deleted files from the ones still there, so the list holds both. Save what you recover on another drive.</source>
        <translation>“%1” no es un volumen NTFS: solo funciona el análisis profundo. Lee el disco sin modificar nada, y el disco sigue montado. Aquí no puede distinguir los archivos eliminados de los que siguen ahí, así que la lista contiene ambos. Guarde lo que recupere en otro disco.</translation>
    </message>
    <message>
        <source>Recover %1 files…</source>
        <translation>Recuperar %1 archivos…</translation>
    </message>
    <message>
        <source>Show system leftovers (%1)</source>
        <translation>Mostrar restos del sistema (%1)</translation>
    </message>
</context>
<context>
    <name>RescuePane</name>
    <message>
        <source>Check</source>
        <translation>Verificar</translation>
    </message>
    <message>
        <source>Check and repair</source>
        <translation>Verificar y reparar</translation>
    </message>
    <message>
        <source>Check reads the whole file table and reports what is inconsistent, without changing anything. Repair fixes what it found: space marked wrongly, files that lost their folder, damaged folder indexes. The drive is unmounted while this runs. Damage it does not know how to repair is left alone, for chkdsk in Windows.</source>
        <translation>Verificar lee toda la tabla de archivos e informa de las incoherencias, sin modificar nada. Reparar corrige lo encontrado: espacio mal marcado, archivos que perdieron su carpeta, índices de carpeta dañados. El disco se desmonta mientras tanto. Los daños que no sabe reparar se dejan como están, para chkdsk en Windows.</translation>
    </message>
    <message>
        <source>Drive</source>
        <translation>Disco</translation>
    </message>
    <message>
        <source>NTFS drive</source>
        <translation>Disco NTFS</translation>
    </message>
    <message>
        <source>Recover deleted files</source>
        <translation>Recuperar archivos eliminados</translation>
    </message>
    <message>
        <source>Repair</source>
        <translation>Reparar</translation>
    </message>
    <message>
        <source>The drive is unmounted while the repair runs, and the file table is changed where it is inconsistent.</source>
        <translation>El disco se desmonta durante la reparación, y la tabla de archivos se modifica donde es incoherente.</translation>
    </message>
    <message>
        <source>Repair “%1”?</source>
        <translation>¿Reparar “%1”?</translation>
    </message>
</context>
<context>
    <name>ResizeSheet</name>
    <message>
        <source>Add a partition in the freed space</source>
        <translation>Añadir una partición en el espacio liberado</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>Experimental. The files stay in place, but this has not yet been checked by chkdsk in Windows. Use it on a drive whose content you also have elsewhere, and run chkdsk on it afterwards.</source>
        <translation>Experimental. Los archivos se quedan en su sitio, pero aún no se ha comprobado con chkdsk en Windows. Úselo en un disco cuyo contenido tenga también en otro lugar y ejecute chkdsk después.</translation>
    </message>
    <message>
        <source>Largest</source>
        <translation>Máximo</translation>
    </message>
    <message>
        <source>Measuring the volume…</source>
        <translation>Midiendo el volumen…</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Nombre</translation>
    </message>
    <message>
        <source>New size (GB)</source>
        <translation>Nuevo tamaño (GB)</translation>
    </message>
    <message>
        <source>Resize</source>
        <translation>Redimensionar</translation>
    </message>
    <message>
        <source>Smallest</source>
        <translation>Mínimo</translation>
    </message>
    <message>
        <source>The volume could not be measured. Close this window and look at the message in the Format pane.</source>
        <translation>No se pudo medir el volumen. Cierre esta ventana y mire el mensaje en el panel Formatear.</translation>
    </message>
    <message>
        <source>Type RESIZE to confirm</source>
        <translation>Escriba RESIZE para confirmar</translation>
    </message>
    <message>
        <source>Untitled</source>
        <translation>Sin título</translation>
    </message>
    <message>
        <source>Resize “%1”</source>
        <translation>Redimensionar “%1”</translation>
    </message>
    <message>
        <source>Now %1 GB. Smallest possible: %2 GB. Largest possible: %3 GB.</source>
        <translation>Ahora %1 GB. Mínimo posible: %2 GB. Máximo posible: %3 GB.</translation>
    </message>
</context>
<context>
    <name>SavePresetDialog</name>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>Keeps these files, the destination and the options for one click. From the Presets menu it can also run by itself.</source>
        <translation>Guarda estos archivos, el destino y las opciones para un solo clic. Desde el menú Ajustes también puede ejecutarse solo.</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Nombre</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Guardar</translation>
    </message>
    <message>
        <source>Save as a preset</source>
        <translation>Guardar como ajuste</translation>
    </message>
</context>
<context>
    <name>SettingsContent</name>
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
        <source>Names Windows cannot use (%1 / : * ? &quot; &lt; &gt; |, or ending with a dot or a space) are refused.</source>
        <translation>Los nombres que Windows no admite (%1 / : * ? &quot; &lt; &gt; |, o que terminan en punto o espacio) se rechazan.</translation>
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
        <source>Reduce motion</source>
        <translation>Reducir el movimiento</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Ajustes</translation>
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
    <message>
        <source>Open %1 when I log in</source>
        <translation>Abrir %1 al iniciar sesión</translation>
    </message>
    <message>
        <source>Show %1 in the system tray</source>
        <translation>Mostrar %1 en la bandeja del sistema</translation>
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
        <source>Start using %1</source>
        <translation>Empezar a usar %1</translation>
    </message>
</context>
<context>
    <name>ShellRules</name>
    <message>
        <source>1 NTFS drive</source>
        <translation>1 disco NTFS</translation>
    </message>
    <message>
        <source>1 other drive below</source>
        <translation>1 disco más abajo</translation>
    </message>
    <message>
        <source>1 writable</source>
        <translation>1 en escritura</translation>
    </message>
    <message>
        <source>Checking extension…</source>
        <translation>Verificando la extensión…</translation>
    </message>
    <message>
        <source>Enable the extension</source>
        <translation>Activar la extensión</translation>
    </message>
    <message>
        <source>Everything was written and the volume was closed cleanly.</source>
        <translation>Todo se escribió y el volumen se cerró correctamente.</translation>
    </message>
    <message>
        <source>Extension enabled</source>
        <translation>Extensión activada</translation>
    </message>
    <message>
        <source>Extension not found</source>
        <translation>Extensión no encontrada</translation>
    </message>
    <message>
        <source>No NTFS drive connected</source>
        <translation>Ningún disco NTFS conectado</translation>
    </message>
    <message>
        <source>Run “chkdsk /f” on Windows before trusting its contents.</source>
        <translation>Ejecute “chkdsk /f” en Windows antes de confiar en su contenido.</translation>
    </message>
    <message>
        <source>Two extensions installed</source>
        <translation>Dos extensiones instaladas</translation>
    </message>
    <message>
        <source>none writable</source>
        <translation>ninguno en escritura</translation>
    </message>
    <message>
        <source>“%1” is also on this computer, with its own copy of the extension. The system runs only one of the two, and it may be the other one: BitLocker drives and some Pro tools then do not work. Keep one edition: uninstall “%1”, then unplug your drives and plug them back in. If they still do not open, restart the computer.</source>
        <translation>“%1” también está en este equipo, con su propia copia de la extensión. El sistema solo ejecuta una de las dos, y puede ser la otra: los discos BitLocker y algunas herramientas Pro no funcionan entonces. Conserve una sola edición: desinstale “%1” y luego desconecte y vuelva a conectar sus discos. Si siguen sin abrirse, reinicie el equipo.</translation>
    </message>
    <message>
        <source>“%1” ran by itself</source>
        <translation>“%1” se ejecutó por sí solo</translation>
    </message>
    <message>
        <source>“%1” needs a look</source>
        <translation>“%1” requiere su atención</translation>
    </message>
    <message>
        <source>“%1” is safe to unplug</source>
        <translation>“%1” se puede desconectar</translation>
    </message>
    <message>
        <source>“%1” was ejected after a failed write</source>
        <translation>“%1” se expulsó tras una escritura fallida</translation>
    </message>
    <message>
        <source>%1 other drives below</source>
        <translation>%1 discos más abajo</translation>
    </message>
    <message>
        <source>%1 NTFS drives</source>
        <translation>%1 discos NTFS</translation>
    </message>
    <message>
        <source>%1 writable</source>
        <translation>%1 en escritura</translation>
    </message>
</context>
<context>
    <name>SpeedPane</name>
    <message>
        <source>Drive</source>
        <translation>Disco</translation>
    </message>
    <message>
        <source>MB/s</source>
        <translation>MB/s</translation>
    </message>
    <message>
        <source>Read</source>
        <translation>Lectura</translation>
    </message>
    <message>
        <source>Start the test</source>
        <translation>Iniciar la prueba</translation>
    </message>
    <message>
        <source>This computer (internal drive)</source>
        <translation>Este ordenador (disco interno)</translation>
    </message>
    <message>
        <source>Write</source>
        <translation>Escritura</translation>
    </message>
    <message>
        <source>Writes a temporary file of up to 512 MB, reads it back, then deletes it. The system cache is bypassed.</source>
        <translation>Escribe un archivo temporal de hasta 512 MB, lo vuelve a leer y luego lo elimina. Se omite la caché del sistema.</translation>
    </message>
</context>
<context>
    <name>StatusArea</name>
    <message>
        <source>Do not unplug the drive.</source>
        <translation>No desconecte el disco.</translation>
    </message>
    <message>
        <source>Next time, no password for each tool: the disk-tools helper of %1 is switched off on this computer (the service “corvane-helper.socket” is masked). An administrator can switch it back on with “systemctl unmask corvane-helper.socket”, then “systemctl enable --now corvane-helper.socket”.</source>
        <translation>La próxima vez, sin contraseña para cada herramienta: el asistente de las herramientas de disco de %1 está desactivado en este ordenador (el servicio “corvane-helper.socket” está enmascarado). Un administrador puede volver a activarlo con “systemctl unmask corvane-helper.socket” y luego “systemctl enable --now corvane-helper.socket”.</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Detener</translation>
    </message>
    <message>
        <source>The helper is not available for the disk tools in this copy of the app, so the password is asked. The system said: %1</source>
        <translation>El asistente no está disponible para las herramientas de disco en esta copia de la app, así que se pide la contraseña. El sistema respondió: %1</translation>
    </message>
</context>
<context>
    <name>StrengthBar</name>
    <message>
        <source>Fair</source>
        <translation>Aceptable</translation>
    </message>
    <message>
        <source>Strong</source>
        <translation>Fuerte</translation>
    </message>
    <message>
        <source>Very strong</source>
        <translation>Muy fuerte</translation>
    </message>
    <message>
        <source>Weak</source>
        <translation>Débil</translation>
    </message>
</context>
<context>
    <name>SyncEngine</name>
    <message>
        <source>the copy cannot be read back</source>
        <translation>la copia no se puede releer</translation>
    </message>
    <message>
        <source>that name is taken</source>
        <translation>ese nombre ya está en uso</translation>
    </message>
    <message>
        <source> (the earlier version is in %1)</source>
        <translation> (la versión anterior está en %1)</translation>
    </message>
</context>
<context>
    <name>SyncForm</name>
    <message>
        <source>Both folders end up with the same files. What was deleted on one side is moved, on the other, to a folder named “Corvane Sync Trash”: nothing is erased. A file changed on both sides is kept in both versions.</source>
        <translation>Las dos carpetas terminan con los mismos archivos. Lo que se borró en un lado se mueve, en el otro, a una carpeta llamada “Corvane Sync Trash”: no se borra nada. Un archivo cambiado en ambos lados se conserva en sus dos versiones.</translation>
    </message>
    <message>
        <source>First folder</source>
        <translation>Primera carpeta</translation>
    </message>
    <message>
        <source>One of the folders is inside the other.</source>
        <translation>Una de las carpetas está dentro de la otra.</translation>
    </message>
    <message>
        <source>Preview</source>
        <translation>Vista previa</translation>
    </message>
    <message>
        <source>Second folder</source>
        <translation>Segunda carpeta</translation>
    </message>
    <message>
        <source>Synchronise</source>
        <translation>Sincronizar</translation>
    </message>
    <message>
        <source>Verify: read every copy back and compare it with the original (SHA-256)</source>
        <translation>Verificar: releer cada copia y compararla con el original (SHA-256)</translation>
    </message>
</context>
<context>
    <name>SyncPlanView</name>
    <message>
        <source>1 folder</source>
        <translation>1 carpeta</translation>
    </message>
    <message>
        <source>Both folders already hold the same files.</source>
        <translation>Las dos carpetas ya contienen los mismos archivos.</translation>
    </message>
    <message>
        <source>I checked both folders: go ahead</source>
        <translation>Comprobé las dos carpetas: continuar</translation>
    </message>
    <message>
        <source>This would move %1 files to “Corvane Sync Trash”: most of what was there after the last sync. That happens when one folder was emptied, or is not the folder it was. Check both before going on.</source>
        <translation>Esto movería %1 archivos a “Corvane Sync Trash”: la mayor parte de lo que había tras la última sincronización. Ocurre cuando una carpeta se vació o ya no es la misma. Compruebe ambas antes de continuar.</translation>
    </message>
    <message>
        <source>%1 changed on both sides</source>
        <translation>%1 cambiados en ambos lados</translation>
    </message>
    <message>
        <source>%1 to the sync trash</source>
        <translation>%1 a la papelera de sincronización</translation>
    </message>
    <message>
        <source>%1 folders</source>
        <translation>%1 carpetas</translation>
    </message>
    <message>
        <source>%1 left alone (two names that differ only by upper and lower case, or a file and a folder of the same name): %2</source>
        <translation>%1 sin tocar (dos nombres que solo difieren en mayúsculas, o un archivo y una carpeta con el mismo nombre): %2</translation>
    </message>
    <message>
        <source>%1: new folder in %2</source>
        <translation>%1: carpeta nueva en %2</translation>
    </message>
    <message>
        <source>%1: changed on both sides; the older version is kept as “%2”</source>
        <translation>%1: cambiado en ambos lados; la versión anterior se conserva como “%2”</translation>
    </message>
    <message>
        <source>%1: to the sync trash of %2 (deleted in %3)</source>
        <translation>%1: a la papelera de sincronización de %2 (borrado en %3)</translation>
    </message>
    <message>
        <source>%1: empty folder removed from %2</source>
        <translation>%1: carpeta vacía quitada de %2</translation>
    </message>
    <message>
        <source>… and %1 more</source>
        <translation>… y %1 más</translation>
    </message>
</context>
<context>
    <name>SyncRuns</name>
    <message>
        <source>Stopped. What was done so far is kept; run the sync again to finish.</source>
        <translation>Detenida. Lo hecho hasta ahora se conserva; vuelva a sincronizar para terminar.</translation>
    </message>
    <message>
        <source>1 file copied (%1)</source>
        <translation>1 archivo copiado (%1)</translation>
    </message>
    <message>
        <source>%1 files copied (%2)</source>
        <translation>%1 archivos copiados (%2)</translation>
    </message>
    <message>
        <source>%1 changed on both sides: both versions kept</source>
        <translation>%1 cambiados en ambos lados: se conservaron las dos versiones</translation>
    </message>
    <message>
        <source>%1 moved to “Corvane Sync Trash”</source>
        <translation>%1 movidos a “Corvane Sync Trash”</translation>
    </message>
    <message>
        <source>1 folder</source>
        <translation>1 carpeta</translation>
    </message>
    <message>
        <source>%1 folders</source>
        <translation>%1 carpetas</translation>
    </message>
    <message>
        <source>Synchronised in %1: %2.</source>
        <translation>Sincronizado en %1: %2.</translation>
    </message>
    <message>
        <source>Every copied file was read back and is identical (SHA-256).</source>
        <translation>Cada archivo copiado se volvió a leer y es idéntico (SHA-256).</translation>
    </message>
    <message>
        <source>Nothing was changed.</source>
        <translation>No se modificó nada.</translation>
    </message>
    <message>
        <source>%1 changed during the sync and were left for the next run.</source>
        <translation>%1 cambiaron durante la sincronización y quedan para la próxima vez.</translation>
    </message>
    <message>
        <source>%1 copies DIFFERED from the original and were discarded: %2</source>
        <translation>%1 copias DIFERÍAN del original y se descartaron: %2</translation>
    </message>
    <message>
        <source>%1 not done: %2</source>
        <translation>%1 sin hacer: %2</translation>
    </message>
    <message>
        <source>The two folders cannot be synchronised: one of them is inside the other.</source>
        <translation>Las dos carpetas no se pueden sincronizar: una está dentro de la otra.</translation>
    </message>
    <message>
        <source>Comparing the two folders…</source>
        <translation>Comparando las dos carpetas…</translation>
    </message>
    <message>
        <source>Comparing the two folders… %1 found</source>
        <translation>Comparando las dos carpetas… %1 encontrados</translation>
    </message>
    <message>
        <source>One of the two folders cannot be read. Is its drive plugged in?</source>
        <translation>Una de las dos carpetas no se puede leer. ¿Está conectado su disco?</translation>
    </message>
    <message>
        <source>The folders changed since they were compared. Compare them again.</source>
        <translation>Las carpetas cambiaron desde la comparación. Vuelva a compararlas.</translation>
    </message>
    <message>
        <source>Synchronising…</source>
        <translation>Sincronizando…</translation>
    </message>
    <message>
        <source>Sync stopped</source>
        <translation>Sincronización detenida</translation>
    </message>
    <message>
        <source>Sync finished</source>
        <translation>Sincronización terminada</translation>
    </message>
    <message>
        <source>“%1” was not synchronised by itself: it would move %2 files to the Corvane Sync Trash, which is what happens when one of the folders was emptied or is not the right one. Open Copy &amp; Verify ▸ Two-way sync, load the preset and look at the preview.</source>
        <translation>“%1” no se sincronizó por sí solo: movería %2 archivos a la papelera Corvane Sync Trash, que es lo que ocurre cuando una de las carpetas se vació o no es la correcta. Abra Copiar y verificar ▸ Sincronización, cargue el ajuste y mire la vista previa.</translation>
    </message>
    <message>
        <source>Sync needs a look</source>
        <translation>La sincronización requiere revisión</translation>
    </message>
    <message>
        <source>Both folders already hold the same files.</source>
        <translation>Las dos carpetas ya contienen los mismos archivos.</translation>
    </message>
</context>
<context>
    <name>Texts</name>
    <message>
        <source>Disk</source>
        <translation>Disco</translation>
    </message>
    <message>
        <source>whole disk</source>
        <translation>disco completo</translation>
    </message>
    <message>
        <source>partition</source>
        <translation>partición</translation>
    </message>
    <message>
        <source>Disk Image</source>
        <translation>Imagen de disco</translation>
    </message>
    <message>
        <source>Virtual Interface</source>
        <translation>Interfaz virtual</translation>
    </message>
    <message>
        <source>Loop Device</source>
        <translation>Dispositivo loop</translation>
    </message>
    <message>
        <source>R %1 · W %2 MB/s</source>
        <translation>L %1 · E %2 MB/s</translation>
    </message>
    <message>
        <source>Last speed test: read %1 MB/s, write %2 MB/s</source>
        <translation>Última prueba de velocidad: lectura %1 MB/s, escritura %2 MB/s</translation>
    </message>
    <message>
        <source>Untitled</source>
        <translation>Sin título</translation>
    </message>
</context>
<context>
    <name>ToolCarve</name>
    <message>
        <source>1 file found by its content. It has no name: recover it and look inside.</source>
        <translation>1 archivo encontrado por su contenido. No tiene nombre: recupérelo y mire su contenido.</translation>
    </message>
    <message>
        <source>Reading the whole drive. This takes about as long as copying it…</source>
        <translation>Leyendo todo el disco. Tarda más o menos lo mismo que copiarlo…</translation>
    </message>
    <message>
        <source>Stopped before anything was found.</source>
        <translation>Detenido antes de encontrar nada.</translation>
    </message>
    <message>
        <source>Stopped before anything was found. The drive was mounted again.</source>
        <translation>Detenido antes de encontrar nada. El disco se volvió a montar.</translation>
    </message>
    <message>
        <source>The deep scan found no photo, document, sound, video or archive in the free space of this drive. The drive was mounted again.</source>
        <translation>El análisis profundo no encontró fotos, documentos, sonidos, vídeos ni archivos comprimidos en el espacio libre de este disco. El disco se volvió a montar.</translation>
    </message>
    <message>
        <source>The deep scan found no photo, document, sound, video or archive on this drive.</source>
        <translation>El análisis profundo no encontró fotos, documentos, sonidos, vídeos ni archivos comprimidos en este disco.</translation>
    </message>
    <message>
        <source>Unmounting…</source>
        <translation>Desmontando…</translation>
    </message>
    <message>
        <source>Untitled</source>
        <translation>Sin título</translation>
    </message>
    <message>
        <source>archive</source>
        <translation>archivo</translation>
    </message>
    <message>
        <source>audio</source>
        <translation>audio</translation>
    </message>
    <message>
        <source>document</source>
        <translation>documento</translation>
    </message>
    <message>
        <source>photo</source>
        <translation>foto</translation>
    </message>
    <message>
        <source>video</source>
        <translation>vídeo</translation>
    </message>
    <message>
        <source>%1 needs direct access to “%2” to look for deleted files.</source>
        <translation>%1 necesita acceso directo a “%2” para buscar archivos eliminados.</translation>
    </message>
    <message>
        <source>Stopped. %1 files were found in the part of the drive that was read. They have no names: recover them and look inside.</source>
        <translation>Detenido. Se encontraron %1 archivos en la parte del disco que se leyó. No tienen nombre: recupérelos y mire su contenido.</translation>
    </message>
    <message>
        <source>%1 files found by their content. They have no names: recover them and look inside.</source>
        <translation>%1 archivos encontrados por su contenido. No tienen nombre: recupérelos y mire su contenido.</translation>
    </message>
</context>
<context>
    <name>ToolCenter</name>
    <message>
        <source>Stopped.</source>
        <translation>Detenido.</translation>
    </message>
    <message>
        <source>The operation failed.</source>
        <translation>La operación falló.</translation>
    </message>
    <message>
        <source>The system did not let %1 work on this disk directly. Ask an administrator to allow %1 to use the disk, then try again. Nothing was changed on the drive.</source>
        <translation>El sistema no dejó que %1 trabajara directamente en este disco. Pida a un administrador que permita a %1 usar el disco y vuelva a intentarlo. No se modificó nada en el disco.</translation>
    </message>
    <message>
        <source>The drive disconnected during the operation. Plug it back in: %1 checks it when it mounts, and repairs what the interruption left. If it happens again, try another cable, adapter or USB port; a drive that keeps dropping off may be failing.</source>
        <translation>El disco se desconectó durante la operación. Vuelva a conectarlo: %1 lo verifica al montarlo y repara lo que dejó la interrupción. Si vuelve a ocurrir, pruebe otro cable, otro adaptador u otro puerto USB; un disco que se desconecta una y otra vez puede estar fallando.</translation>
    </message>
</context>
<context>
    <name>ToolCheck</name>
    <message>
        <source>Checking…</source>
        <translation>Verificando…</translation>
    </message>
    <message>
        <source>No problems found.</source>
        <translation>No se encontraron problemas.</translation>
    </message>
    <message>
        <source>Problems were found. Nothing was changed: click Repair to fix them.</source>
        <translation>Se encontraron problemas. No se modificó nada: haga clic en Reparar para corregirlos.</translation>
    </message>
    <message>
        <source>Repaired. The drive is consistent again.</source>
        <translation>Reparado. El disco vuelve a ser coherente.</translation>
    </message>
    <message>
        <source>Repairing…</source>
        <translation>Reparando…</translation>
    </message>
    <message>
        <source>The drive is in use and could not be unmounted.</source>
        <translation>El disco está en uso y no se pudo desmontar.</translation>
    </message>
    <message>
        <source>Unmounting…</source>
        <translation>Desmontando…</translation>
    </message>
    <message>
        <source>Untitled</source>
        <translation>Sin título</translation>
    </message>
    <message>
        <source>File records read</source>
        <translation>Registros de archivo leídos</translation>
    </message>
    <message>
        <source>Space marked as used but belonging to nothing</source>
        <translation>Espacio marcado en uso que no pertenece a nada</translation>
    </message>
    <message>
        <source>Space used by a file but marked free</source>
        <translation>Espacio usado por un archivo pero marcado libre</translation>
    </message>
    <message>
        <source>File-table entries wrongly marked</source>
        <translation>Entradas de la tabla de archivos mal marcadas</translation>
    </message>
    <message>
        <source>Unreadable file records</source>
        <translation>Registros de archivo ilegibles</translation>
    </message>
    <message>
        <source>Leftover record pieces</source>
        <translation>Fragmentos de registro sin dueño</translation>
    </message>
    <message>
        <source>Files that lost their folder</source>
        <translation>Archivos que perdieron su carpeta</translation>
    </message>
    <message>
        <source>Entries sharing one name</source>
        <translation>Entradas con el mismo nombre</translation>
    </message>
    <message>
        <source>Folder indexes to rebuild</source>
        <translation>Índices de carpeta por rehacer</translation>
    </message>
    <message>
        <source>%1 needs direct access to “%2” to check it.</source>
        <translation>%1 necesita acceso directo a “%2” para verificarlo.</translation>
    </message>
    <message>
        <source>This volume has damage %1 does not repair. Nothing was changed. Run “chkdsk /f” on it in Windows. %2</source>
        <translation>Este volumen tiene daños que %1 no repara. No se modificó nada. Ejecute «chkdsk /f» en Windows. %2</translation>
    </message>
</context>
<context>
    <name>ToolClone</name>
    <message>
        <source> The copy has the same volume identity as the source, so it was left unmounted: use one of the two drives at a time.</source>
        <translation> La copia tiene la misma identidad de volumen que el origen, así que quedó desmontada: use solo uno de los dos discos a la vez.</translation>
    </message>
    <message>
        <source>Copying, then verifying…</source>
        <translation>Copiando y luego verificando…</translation>
    </message>
    <message>
        <source>Copying…</source>
        <translation>Copiando…</translation>
    </message>
    <message>
        <source>Source and destination overlap.</source>
        <translation>El origen y el destino se superponen.</translation>
    </message>
    <message>
        <source>Stopped. The copy on the destination is incomplete: do not use it as it is. Clone again, or format it. The source was not changed.</source>
        <translation>Detenido. La copia en el destino está incompleta: no la use tal cual. Clone de nuevo o formatéelo. El origen no se modificó.</translation>
    </message>
    <message>
        <source>Stopped. The incomplete image file was removed. The source was not changed.</source>
        <translation>Detenido. Se eliminó el archivo de imagen incompleto. El origen no se modificó.</translation>
    </message>
    <message>
        <source>The destination is smaller than the source.</source>
        <translation>El destino es más pequeño que el origen.</translation>
    </message>
    <message>
        <source>The disk tools work on external drives only.</source>
        <translation>Las herramientas de disco solo trabajan con discos externos.</translation>
    </message>
    <message>
        <source>The image cannot be stored on the drive being copied. Choose a folder on another drive.</source>
        <translation>La imagen no se puede guardar en el disco que se copia. Elija una carpeta en otro disco.</translation>
    </message>
    <message>
        <source>The image file could not be created there.</source>
        <translation>No se pudo crear el archivo de imagen en ese lugar.</translation>
    </message>
    <message>
        <source>Unmounting…</source>
        <translation>Desmontando…</translation>
    </message>
    <message>
        <source>There is not enough free space there for the image: it needs %1.</source>
        <translation>No hay suficiente espacio libre en ese lugar para la imagen: necesita %1.</translation>
    </message>
    <message>
        <source>%1 needs direct access to both drives to copy one onto the other.</source>
        <translation>%1 necesita acceso directo a ambos discos para copiar uno en el otro.</translation>
    </message>
    <message>
        <source>%1 copied and verified, identical to the source.</source>
        <translation>%1 copiados y verificados, idénticos al origen.</translation>
    </message>
    <message>
        <source>%1 copied.</source>
        <translation>%1 copiados.</translation>
    </message>
</context>
<context>
    <name>ToolCopy</name>
    <message>
        <source>The folders of “%1” cannot be found. Is the drive plugged in?</source>
        <translation>No se encuentran las carpetas de “%1”. ¿Está conectado el disco?</translation>
    </message>
</context>
<context>
    <name>ToolDefrag</name>
    <message>
        <source>Rewriting fragmented files…</source>
        <translation>Reescribiendo los archivos fragmentados…</translation>
    </message>
    <message>
        <source>Stopped. The files already rewritten stay rewritten; the others were left as they were. Nothing is lost.</source>
        <translation>Detenido. Los archivos ya reescritos quedan así; los demás se dejaron como estaban. No se perdió nada.</translation>
    </message>
    <message>
        <source>Unmounting…</source>
        <translation>Desmontando…</translation>
    </message>
    <message>
        <source>Untitled</source>
        <translation>Sin título</translation>
    </message>
    <message>
        <source>Files rewritten: %1. Pieces before / after: %2.</source>
        <translation>Archivos reescritos: %1. Partes antes / después: %2.</translation>
    </message>
    <message>
        <source>%1 needs direct access to “%2” to defragment it.</source>
        <translation>%1 necesita acceso directo a “%2” para desfragmentarlo.</translation>
    </message>
</context>
<context>
    <name>ToolDeleted</name>
    <message>
        <source>1 deleted file found. Tick it to recover it.</source>
        <translation>1 archivo eliminado encontrado. Márquelo para recuperarlo.</translation>
    </message>
    <message>
        <source>No deleted file can be found on this drive any more. The drive was mounted again.</source>
        <translation>Ya no se encuentra ningún archivo eliminado en este disco. El disco se volvió a montar.</translation>
    </message>
    <message>
        <source>Reading the file table…</source>
        <translation>Leyendo la tabla de archivos…</translation>
    </message>
    <message>
        <source>Recycle Bin</source>
        <translation>Papelera de reciclaje</translation>
    </message>
    <message>
        <source>Stopped. The drive was mounted again.</source>
        <translation>Detenido. El disco se volvió a montar.</translation>
    </message>
    <message>
        <source>Trash</source>
        <translation>Papelera</translation>
    </message>
    <message>
        <source>Unmounting…</source>
        <translation>Desmontando…</translation>
    </message>
    <message>
        <source>Untitled</source>
        <translation>Sin título</translation>
    </message>
    <message>
        <source>%1 needs direct access to “%2” to look for deleted files.</source>
        <translation>%1 necesita acceso directo a “%2” para buscar archivos eliminados.</translation>
    </message>
    <message>
        <source>%1 deleted files found. Choose the ones to recover.</source>
        <translation>%1 archivos eliminados encontrados. Elija los que desea recuperar.</translation>
    </message>
</context>
<context>
    <name>ToolDiskGuard</name>
    <message>
        <source>The disk could not be found.</source>
        <translation>No se encontró el disco.</translation>
    </message>
    <message>
        <source>The disk is in use.</source>
        <translation>El disco está en uso.</translation>
    </message>
    <message>
        <source>This disk holds the running system, this app or your home folder, so it is never erased.</source>
        <translation>Este disco contiene el sistema en uso, esta app o su carpeta personal, así que nunca se borra.</translation>
    </message>
    <message>
        <source>You are not allowed to change this disk.</source>
        <translation>No tiene permiso para modificar este disco.</translation>
    </message>
</context>
<context>
    <name>ToolErase</name>
    <message>
        <source>Erasing free space…</source>
        <translation>Borrando el espacio libre…</translation>
    </message>
    <message>
        <source>This drive is read-only.</source>
        <translation>Este disco está en solo lectura.</translation>
    </message>
    <message>
        <source>Erased %1 of free space in %2 min. Your files were not touched.</source>
        <translation>Se borraron %1 de espacio libre en %2 min. Sus archivos no se tocaron.</translation>
    </message>
    <message>
        <source>%1 of %2</source>
        <translation>%1 de %2</translation>
    </message>
    <message>
        <source>Stopped. %1 of free space was erased; the rest was not.</source>
        <translation>Detenido. Se borraron %1 de espacio libre; el resto no.</translation>
    </message>
</context>
<context>
    <name>ToolFormat</name>
    <message>
        <source>Erasing…</source>
        <translation>Borrando…</translation>
    </message>
    <message>
        <source>Writing the NTFS volume…</source>
        <translation>Escribiendo el volumen NTFS…</translation>
    </message>
    <message>
        <source>“%1” is ready, formatted as %2.</source>
        <translation>“%1” está listo, formateado como %2.</translation>
    </message>
</context>
<context>
    <name>ToolHelperRun</name>
    <message>
        <source>The helper tool is missing from the app. Reinstall the app.</source>
        <translation>Falta la herramienta auxiliar en la app. Vuelva a instalar la app.</translation>
    </message>
</context>
<context>
    <name>ToolInspect</name>
    <message>
        <source>Holds files someone put in the Trash: removing it deletes them for good.</source>
        <translation>Contiene archivos enviados a la Papelera: quitarla los elimina para siempre.</translation>
    </message>
    <message>
        <source>Holds earlier versions of documents, which cannot be made again.</source>
        <translation>Contiene versiones anteriores de documentos, que no se pueden volver a crear.</translation>
    </message>
    <message>
        <source>May hold a Mac file’s tags, resource fork or other data, lost without it.</source>
        <translation>Puede contener las etiquetas, el recurso u otros datos de un archivo de Mac, que se pierden sin él.</translation>
    </message>
    <message>
        <source>%1 files · %2 in all</source>
        <translation>%1 archivos · %2 en total</translation>
    </message>
    <message>
        <source>No duplicates found.</source>
        <translation>No se encontraron duplicados.</translation>
    </message>
    <message>
        <source>%1 groups · %2 could be freed</source>
        <translation>%1 grupos · se podrían liberar %2</translation>
    </message>
    <message>
        <source>Nothing to clean.</source>
        <translation>Nada que limpiar.</translation>
    </message>
    <message>
        <source>%1 items · %2</source>
        <translation>%1 elementos · %2</translation>
    </message>
    <message>
        <source>Only in the first:  %1</source>
        <translation>Solo en la primera:  %1</translation>
    </message>
    <message>
        <source>Only in the second:  %1</source>
        <translation>Solo en la segunda:  %1</translation>
    </message>
    <message>
        <source>%1 identical · %2 different · %3 only in the first · %4 only in the second</source>
        <translation>%1 idénticos · %2 distintos · %3 solo en la primera · %4 solo en la segunda</translation>
    </message>
    <message>
        <source>The two folders are identical: %1 files compared byte for byte.</source>
        <translation>Las dos carpetas son idénticas: %1 archivos comparados byte a byte.</translation>
    </message>
    <message>
        <source>Measuring the files…</source>
        <translation>Midiendo los archivos…</translation>
    </message>
    <message>
        <source>Looking for identical files…</source>
        <translation>Buscando archivos idénticos…</translation>
    </message>
    <message>
        <source>Looking for junk…</source>
        <translation>Buscando restos…</translation>
    </message>
    <message>
        <source>Comparing…</source>
        <translation>Comparando…</translation>
    </message>
    <message>
        <source>Removing…</source>
        <translation>Eliminando…</translation>
    </message>
    <message>
        <source>Moved %1 items (%2) to the Trash.</source>
        <translation>Se movieron %1 elementos (%2) a la Papelera.</translation>
    </message>
    <message>
        <source>Deleted %1 items (%2) for good.</source>
        <translation>Se eliminaron definitivamente %1 elementos (%2).</translation>
    </message>
    <message>
        <source>Nothing was removed.</source>
        <translation>No se eliminó nada.</translation>
    </message>
    <message>
        <source>%1 could not be removed.</source>
        <translation>%1 no se pudieron eliminar.</translation>
    </message>
    <message>
        <source>“%1” changed after the scan: scan again.</source>
        <translation>“%1” cambió después del análisis: vuelva a analizar.</translation>
    </message>
</context>
<context>
    <name>ToolPanes</name>
    <message>
        <source>Intact</source>
        <translation>Intacto</translation>
    </message>
    <message>
        <source>Partly overwritten</source>
        <translation>Sobrescrito en parte</translation>
    </message>
    <message>
        <source>Overwritten</source>
        <translation>Sobrescrito</translation>
    </message>
    <message>
        <source>Folder no longer known</source>
        <translation>Carpeta ya desconocida</translation>
    </message>
    <message>
        <source>folder deleted too</source>
        <translation>carpeta eliminada también</translation>
    </message>
    <message>
        <source>By content</source>
        <translation>Por contenido</translation>
    </message>
    <message>
        <source>Partition %1: %2</source>
        <translation>Partición %1: %2</translation>
    </message>
    <message>
        <source>about %1 min left</source>
        <translation>quedan unos %1 min</translation>
    </message>
    <message>
        <source>about %1 h left</source>
        <translation>quedan unas %1 h</translation>
    </message>
</context>
<context>
    <name>ToolPartition</name>
    <message>
        <source>Deleting the partition…</source>
        <translation>Eliminando la partición…</translation>
    </message>
    <message>
        <source>Partitioning…</source>
        <translation>Particionando…</translation>
    </message>
    <message>
        <source>Partition %1: %2</source>
        <translation>Partición %1: %2</translation>
    </message>
    <message>
        <source>Writing the NTFS volume “%1”…</source>
        <translation>Escribiendo el volumen NTFS “%1”…</translation>
    </message>
    <message>
        <source>The disk now has %1 partitions: %2.</source>
        <translation>El disco tiene ahora %1 particiones: %2.</translation>
    </message>
    <message>
        <source>The partition “%1” was deleted. Its %2 are now free space on the disk; the other partitions were not touched.</source>
        <translation>Se eliminó la partición “%1”. Sus %2 son ahora espacio libre en el disco; las demás particiones no se tocaron.</translation>
    </message>
</context>
<context>
    <name>ToolRecover</name>
    <message>
        <source>That folder is on the drive being recovered. Choose a folder on another drive, so nothing is written over the files you want back.</source>
        <translation>Esa carpeta está en el disco que se está recuperando. Elija una carpeta en otro disco, para no escribir encima de los archivos que quiere recuperar.</translation>
    </message>
    <message>
        <source>%1 needs direct access to the drive to recover files.</source>
        <translation>%1 necesita acceso directo al disco para recuperar archivos.</translation>
    </message>
    <message>
        <source>Recovering %1 of %2: %3</source>
        <translation>Recuperando %1 de %2: %3</translation>
    </message>
    <message>
        <source>1 file recovered into “%1”. Open it to check: a recovered file can be damaged if part of it was overwritten.</source>
        <translation>1 archivo recuperado en “%1”. Ábralo para comprobarlo: un archivo recuperado puede estar dañado si parte de él se sobrescribió.</translation>
    </message>
    <message>
        <source>%1 files recovered into “%2”. Open them to check: a recovered file can be damaged if part of it was overwritten.</source>
        <translation>%1 archivos recuperados en “%2”. Ábralos para comprobarlos: un archivo recuperado puede estar dañado si parte de él se sobrescribió.</translation>
    </message>
    <message>
        <source>Could not be recovered: %1.</source>
        <translation>No se pudieron recuperar: %1.</translation>
    </message>
</context>
<context>
    <name>ToolResize</name>
    <message>
        <source>Checking the result…</source>
        <translation>Verificando el resultado…</translation>
    </message>
    <message>
        <source>Checking the volume…</source>
        <translation>Verificando el volumen…</translation>
    </message>
    <message>
        <source>Creating the new partition…</source>
        <translation>Creando la nueva partición…</translation>
    </message>
    <message>
        <source>Growing the volume…</source>
        <translation>Ampliando el volumen…</translation>
    </message>
    <message>
        <source>Measuring the volume…</source>
        <translation>Midiendo el volumen…</translation>
    </message>
    <message>
        <source>Shrinking the volume…</source>
        <translation>Reduciendo el volumen…</translation>
    </message>
    <message>
        <source>Stopped. The volume is whole and usable at the size it had reached; run the resize again to finish.</source>
        <translation>Detenido. El volumen está íntegro y utilizable con el tamaño alcanzado; vuelva a redimensionar para terminar.</translation>
    </message>
    <message>
        <source>The check found problems on this volume, so it was not resized. Nothing was changed. Repair it first (Rescue ▸ Repair, or chkdsk in Windows).</source>
        <translation>La verificación encontró problemas en este volumen, así que no se redimensionó. No se cambió nada. Repárelo primero (Rescate ▸ Reparar, o chkdsk en Windows).</translation>
    </message>
    <message>
        <source>The volume was resized, but the check afterwards reported problems. Do not write to it: run “chkdsk /f” on it in Windows and tell the developer.</source>
        <translation>El volumen se redimensionó, pero la verificación posterior indicó problemas. No escriba en él: ejecute «chkdsk /f» en Windows y avise al desarrollador.</translation>
    </message>
    <message>
        <source>Unmounting…</source>
        <translation>Desmontando…</translation>
    </message>
    <message>
        <source>%1 needs direct access to the drive to resize the volume.</source>
        <translation>%1 necesita acceso directo al disco para redimensionar el volumen.</translation>
    </message>
    <message>
        <source>%1 needs direct access to the drive to measure it.</source>
        <translation>%1 necesita acceso directo al disco para medirlo.</translation>
    </message>
    <message>
        <source>“%1” is now %2, with all its files. It was checked before and after.</source>
        <translation>“%1” tiene ahora %2, con todos sus archivos. Se verificó antes y después.</translation>
    </message>
    <message>
        <source>The new partition could not be created: the freed space is still free. %1</source>
        <translation>No se pudo crear la nueva partición: el espacio liberado sigue libre. %1</translation>
    </message>
    <message>
        <source>A new %1 partition was created in the freed space.</source>
        <translation>Se creó una nueva partición %1 en el espacio liberado.</translation>
    </message>
</context>
<context>
    <name>ToolRun</name>
    <message>
        <source>Stopping…</source>
        <translation>Deteniendo…</translation>
    </message>
</context>
<context>
    <name>ToolSpeed</name>
    <message>
        <source>Not enough free space for a test file.</source>
        <translation>No hay suficiente espacio libre para un archivo de prueba.</translation>
    </message>
    <message>
        <source>Reading…</source>
        <translation>Leyendo…</translation>
    </message>
    <message>
        <source>The speed test needs to write: this drive is read-only.</source>
        <translation>La prueba de velocidad necesita escribir: este disco está en solo lectura.</translation>
    </message>
    <message>
        <source>Writing…</source>
        <translation>Escribiendo…</translation>
    </message>
    <message>
        <source>Write %1 MB/s · Read %2 MB/s</source>
        <translation>Escritura %1 MB/s · Lectura %2 MB/s</translation>
    </message>
</context>
<context>
    <name>ToolWipe</name>
    <message>
        <source>Every byte of the disk was overwritten and read back to check. It is now blank: format it below to use it again.</source>
        <translation>Se sobrescribió cada byte del disco y se volvió a leer para comprobarlo. Ahora está en blanco: formatéelo abajo para volver a utilizarlo.</translation>
    </message>
    <message>
        <source>Every byte of the disk was overwritten. It is now blank: format it below to use it again.</source>
        <translation>Se sobrescribió cada byte del disco. Ahora está en blanco: formatéelo abajo para volver a utilizarlo.</translation>
    </message>
    <message>
        <source>Overwriting the whole disk with random data, then reading it back…</source>
        <translation>Sobrescribiendo todo el disco con datos aleatorios y luego releyéndolo…</translation>
    </message>
    <message>
        <source>Overwriting the whole disk with random data…</source>
        <translation>Sobrescribiendo todo el disco con datos aleatorios…</translation>
    </message>
    <message>
        <source>Overwriting the whole disk with zeroes, then reading it back…</source>
        <translation>Sobrescribiendo todo el disco con ceros y luego releyéndolo…</translation>
    </message>
    <message>
        <source>Overwriting the whole disk…</source>
        <translation>Sobrescribiendo todo el disco…</translation>
    </message>
    <message>
        <source>Stopped. The beginning of the disk was overwritten and the rest still holds its old content. The disk has no usable layout now: format it below, or erase it again.</source>
        <translation>Detenido. El principio del disco se sobrescribió y el resto conserva su contenido anterior. El disco ya no tiene una estructura utilizable: formatéelo abajo o bórrelo de nuevo.</translation>
    </message>
    <message>
        <source>The disk was overwritten, but reading it back did not give what was written. This drive does not store data reliably: do not trust it with files.</source>
        <translation>El disco se sobrescribió, pero al releerlo no devolvió lo que se había escrito. Este disco no guarda los datos de forma fiable: no le confíe archivos.</translation>
    </message>
    <message>
        <source>Unmounting…</source>
        <translation>Desmontando…</translation>
    </message>
    <message>
        <source>%1 needs direct access to the disk to erase it completely.</source>
        <translation>%1 necesita acceso directo al disco para borrarlo por completo.</translation>
    </message>
</context>
<context>
    <name>ToolsSupport</name>
    <message>
        <source>about %1 h left</source>
        <translation>quedan unas %1 h</translation>
    </message>
    <message>
        <source>about %1 min left</source>
        <translation>quedan unos %1 min</translation>
    </message>
    <message>
        <source>Copy &amp; Verify</source>
        <translation>Copiar y verificar</translation>
    </message>
    <message>
        <source>Copy files and folders, then check every byte</source>
        <translation>Copiar archivos y carpetas y verificar cada byte</translation>
    </message>
    <message>
        <source>Encrypt</source>
        <translation>Cifrar</translation>
    </message>
    <message>
        <source>Lock files and folders with a password</source>
        <translation>Proteger archivos y carpetas con contraseña</translation>
    </message>
    <message>
        <source>Speed test</source>
        <translation>Prueba de velocidad</translation>
    </message>
    <message>
        <source>How fast a drive reads and writes</source>
        <translation>Velocidad de lectura y escritura</translation>
    </message>
    <message>
        <source>Erase free space</source>
        <translation>Borrar espacio libre</translation>
    </message>
    <message>
        <source>Make deleted files unrecoverable</source>
        <translation>Hacer irrecuperables los archivos borrados</translation>
    </message>
    <message>
        <source>Analyze</source>
        <translation>Analizar</translation>
    </message>
    <message>
        <source>Big files, duplicates, junk, compare</source>
        <translation>Archivos grandes, duplicados, restos, comparar</translation>
    </message>
    <message>
        <source>Defragment</source>
        <translation>Desfragmentar</translation>
    </message>
    <message>
        <source>Put each file back in one piece</source>
        <translation>Juntar cada archivo en una sola pieza</translation>
    </message>
    <message>
        <source>Format</source>
        <translation>Formatear</translation>
    </message>
    <message>
        <source>Erase and start fresh</source>
        <translation>Borrar y empezar de nuevo</translation>
    </message>
    <message>
        <source>Clone</source>
        <translation>Clonar</translation>
    </message>
    <message>
        <source>An exact copy, any file system</source>
        <translation>Una copia exacta, cualquier sistema de archivos</translation>
    </message>
    <message>
        <source>Rescue</source>
        <translation>Rescate</translation>
    </message>
    <message>
        <source>Check, repair, recover deleted files</source>
        <translation>Verificar, reparar, recuperar archivos</translation>
    </message>
    <message>
        <source>Reading back: %1 of %2 checked</source>
        <translation>Relectura: %1 de %2 comprobados</translation>
    </message>
    <message>
        <source>%1 of %2 overwritten</source>
        <translation>%1 de %2 sobrescritos</translation>
    </message>
</context>
<context>
    <name>ToolsView</name>
    <message>
        <source>Toolkit</source>
        <translation>Herramientas</translation>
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
    <name>UnlockForm</name>
    <message>
        <source>Change…</source>
        <translation>Cambiar…</translation>
    </message>
    <message>
        <source>Choose a vault…</source>
        <translation>Elegir una bóveda…</translation>
    </message>
    <message>
        <source>Drop a vault here</source>
        <translation>Suelte una bóveda aquí</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Contraseña</translation>
    </message>
    <message>
        <source>Password filled in from your password manager</source>
        <translation>Contraseña completada desde su gestor de contraseñas</translation>
    </message>
    <message>
        <source>The files come out in a new folder named after the vault, wherever you choose. The vault itself is not changed.</source>
        <translation>Los archivos salen en una carpeta nueva con el nombre de la bóveda, donde usted elija. La bóveda no se modifica.</translation>
    </message>
    <message>
        <source>This file is not a %1 vault.</source>
        <translation>Este archivo no es una bóveda de %1.</translation>
    </message>
    <message>
        <source>Unlock here</source>
        <translation>Descifrar aquí</translation>
    </message>
    <message>
        <source>Unlock into…</source>
        <translation>Descifrar en…</translation>
    </message>
    <message>
        <source>Vaults</source>
        <translation>Bóvedas</translation>
    </message>
</context>
<context>
    <name>UpdateButton</name>
    <message>
        <source>Update %1</source>
        <translation>Actualización %1</translation>
    </message>
</context>
<context>
    <name>VaultFormat</name>
    <message>
        <source>The system could not make random numbers.</source>
        <translation>El sistema no pudo generar números aleatorios.</translation>
    </message>
    <message>
        <source>not a Corvane Lumbra vault</source>
        <translation>no es una bóveda de Corvane Lumbra</translation>
    </message>
    <message>
        <source>made by a newer version of the app</source>
        <translation>creada por una versión más reciente de la app</translation>
    </message>
    <message>
        <source>too short</source>
        <translation>demasiado corto</translation>
    </message>
    <message>
        <source>cut off</source>
        <translation>cortada</translation>
    </message>
    <message>
        <source>a block does not check out</source>
        <translation>un bloque no se verifica</translation>
    </message>
    <message>
        <source>data after the end</source>
        <translation>datos tras el final</translation>
    </message>
    <message>
        <source>unknown record</source>
        <translation>registro desconocido</translation>
    </message>
    <message>
        <source>unsafe file name</source>
        <translation>nombre de archivo peligroso</translation>
    </message>
    <message>
        <source>Could not create the vault file.</source>
        <translation>No se pudo crear el archivo de la bóveda.</translation>
    </message>
    <message>
        <source>changed while it was being locked</source>
        <translation>cambió mientras se cifraba</translation>
    </message>
    <message>
        <source>the check after writing failed</source>
        <translation>la verificación tras escribir falló</translation>
    </message>
    <message>
        <source>could not be written</source>
        <translation>no se pudo escribir</translation>
    </message>
    <message>
        <source>could not be found</source>
        <translation>no se encontró</translation>
    </message>
    <message>
        <source>two chosen items have this name; rename one of them</source>
        <translation>dos elementos elegidos tienen este nombre; cambie el nombre de uno de ellos</translation>
    </message>
    <message>
        <source>The vault file cannot be saved inside an item being locked.</source>
        <translation>El archivo de la bóveda no se puede guardar dentro de un elemento que se va a cifrar.</translation>
    </message>
    <message>
        <source>name too long</source>
        <translation>nombre demasiado largo</translation>
    </message>
    <message>
        <source>The vault would be too large.</source>
        <translation>La bóveda sería demasiado grande.</translation>
    </message>
    <message>
        <source>Wrong password.</source>
        <translation>Contraseña incorrecta.</translation>
    </message>
    <message>
        <source>Stopped.</source>
        <translation>Detenido.</translation>
    </message>
    <message>
        <source>The vault is damaged or incomplete: %1</source>
        <translation>La bóveda está dañada o incompleta: %1</translation>
    </message>
</context>
<context>
    <name>VaultPane</name>
    <message>
        <source>Lock</source>
        <translation>Cifrar</translation>
    </message>
    <message>
        <source>Unlock</source>
        <translation>Descifrar</translation>
    </message>
</context>
<context>
    <name>VaultRuns</name>
    <message>
        <source>Checking the vault…</source>
        <translation>Verificando la bóveda…</translation>
    </message>
    <message>
        <source>Encrypting · %1 of %2</source>
        <translation>Cifrando · %1 de %2</translation>
    </message>
    <message>
        <source>Decrypting…</source>
        <translation>Descifrando…</translation>
    </message>
    <message>
        <source>The vault cannot be saved inside a file or folder it locks. Choose another place.</source>
        <translation>La bóveda no se puede guardar dentro de un archivo o carpeta que cifra. Elija otro lugar.</translation>
    </message>
    <message>
        <source>Preparing the key…</source>
        <translation>Preparando la clave…</translation>
    </message>
    <message>
        <source>Locked %1 files (%2) in “%3”, then opened it again to check every byte.</source>
        <translation>Se cifraron %1 archivos (%2) en “%3” y se volvió a abrir para verificar cada byte.</translation>
    </message>
    <message>
        <source>Password saved in your password manager.</source>
        <translation>Contraseña guardada en su gestor de contraseñas.</translation>
    </message>
    <message>
        <source>The password could not be saved: keep it somewhere safe.</source>
        <translation>No se pudo guardar la contraseña: guárdela en un lugar seguro.</translation>
    </message>
    <message>
        <source>%1 originals moved to the Trash.</source>
        <translation>%1 originales movidos a la Papelera.</translation>
    </message>
    <message>
        <source>%1 links skipped.</source>
        <translation>%1 enlaces omitidos.</translation>
    </message>
    <message>
        <source>Vault locked</source>
        <translation>Bóveda cifrada</translation>
    </message>
    <message>
        <source>Checking the password…</source>
        <translation>Verificando la contraseña…</translation>
    </message>
    <message>
        <source>Unlocked %1 files (%2) into “%3”. Every block was checked.</source>
        <translation>Se descifraron %1 archivos (%2) en “%3”. Se verificó cada bloque.</translation>
    </message>
    <message>
        <source>use the saved password of “%1”</source>
        <translation>usar la contraseña guardada de “%1”</translation>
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
        <source>Welcome to %1</source>
        <translation>Bienvenido a %1</translation>
    </message>
</context>
<context>
    <name>WholeDiskWipe</name>
    <message>
        <source>Disk</source>
        <translation>Disco</translation>
    </message>
    <message>
        <source>Erase all of “%1”?</source>
        <translation>¿Borrar todo “%1”?</translation>
    </message>
    <message>
        <source>Erase the whole disk</source>
        <translation>Borrar todo el disco</translation>
    </message>
    <message>
        <source>Erase the whole disk…</source>
        <translation>Borrar todo el disco…</translation>
    </message>
    <message>
        <source>Erase “%1”?</source>
        <translation>¿Borrar “%1”?</translation>
    </message>
    <message>
        <source>Everything on the whole disk will be erased for good. Nothing can be recovered afterwards, not even with the Rescue tool. You can stop it while it runs, but what was already overwritten stays overwritten.</source>
        <translation>Se borrará definitivamente todo el disco. Después no se podrá recuperar nada, ni siquiera con la herramienta Rescate. Puede detenerlo mientras se ejecuta, pero lo ya sobrescrito queda sobrescrito.</translation>
    </message>
    <message>
        <source>Leave it blank</source>
        <translation>Dejarlo en blanco</translation>
    </message>
    <message>
        <source>Overwrites every byte of the disk: all its partitions and files, and everything that was ever deleted from it. Use this before selling or giving away a drive. It takes about as long as filling the drive. On flash drives and SSDs a few spare blocks the drive keeps for itself cannot be reached.</source>
        <translation>Sobrescribe cada byte del disco: todas sus particiones y archivos, y todo lo que alguna vez se eliminó de él. Úselo antes de vender o regalar un disco. Tarda más o menos lo mismo que llenar el disco. En memorias USB y SSD no se pueden alcanzar algunos bloques de reserva que el disco guarda para sí.</translation>
    </message>
    <message>
        <source>Random data</source>
        <translation>Datos aleatorios</translation>
    </message>
    <message>
        <source>Random data leaves nothing to tell an erased disk from one full of encrypted files. It is no slower than zeroes.</source>
        <translation>Los datos aleatorios no dejan nada que distinga un disco borrado de uno lleno de archivos cifrados. No es más lento que los ceros.</translation>
    </message>
    <message>
        <source>Read the whole disk back afterwards, to check that it holds what was written (doubles the time)</source>
        <translation>Releer después todo el disco, para comprobar que contiene lo que se escribió (duplica el tiempo)</translation>
    </message>
    <message>
        <source>The erase of “%1” was stopped part-way: its partitions are gone, but some of the old data is still on it. To use it again it needs a format: choose one here. To remove everything, run the erase again.</source>
        <translation>El borrado de “%1” se detuvo a medias: sus particiones ya no existen, pero parte de los datos antiguos sigue ahí. Para volver a usarlo hay que formatearlo: elija un formato aquí. Para eliminarlo todo, vuelva a ejecutar el borrado.</translation>
    </message>
    <message>
        <source>This cannot be undone.</source>
        <translation>Esta acción no se puede deshacer.</translation>
    </message>
    <message>
        <source>Write</source>
        <translation>Escribir</translation>
    </message>
    <message>
        <source>Zeroes</source>
        <translation>Ceros</translation>
    </message>
    <message>
        <source>Zeroes are enough to make the old content unreadable, and the disk reads as empty afterwards.</source>
        <translation>Los ceros bastan para que el contenido anterior sea ilegible, y después el disco se lee como vacío.</translation>
    </message>
    <message>
        <source>“%1” is blank. To use it again it needs a format: choose one here, or leave it blank.</source>
        <translation>“%1” está en blanco. Para volver a usarlo hay que formatearlo: elija un formato aquí, o déjelo en blanco.</translation>
    </message>
    <message>
        <source>Format as %1</source>
        <translation>Formatear como %1</translation>
    </message>
    <message>
        <source>Erase and format as %1</source>
        <translation>Borrar y formatear como %1</translation>
    </message>
</context>
<context>
    <name>WipePane</name>
    <message>
        <source>Deleted files will no longer be recoverable. Files that are on the drive now stay as they are.</source>
        <translation>Los archivos borrados ya no se podrán recuperar. Los archivos que están en el disco se quedan como están.</translation>
    </message>
    <message>
        <source>Drive</source>
        <translation>Disco</translation>
    </message>
    <message>
        <source>Erase free space</source>
        <translation>Borrar espacio libre</translation>
    </message>
    <message>
        <source>Erase free space…</source>
        <translation>Borrar espacio libre…</translation>
    </message>
    <message>
        <source>Erase the free space of “%1”?</source>
        <translation>¿Borrar el espacio libre de “%1”?</translation>
    </message>
    <message>
        <source>Free space only</source>
        <translation>Solo el espacio libre</translation>
    </message>
    <message>
        <source>The whole disk</source>
        <translation>Todo el disco</translation>
    </message>
    <message>
        <source>Untitled</source>
        <translation>Sin título</translation>
    </message>
    <message>
        <source>When a file is deleted, its contents stay on the drive until something else is written over them, and recovery software can bring them back. This fills the drive&apos;s free space with zeros, then frees it again. The files on the drive are not touched.</source>
        <translation>Cuando se borra un archivo, su contenido sigue en el disco hasta que se escribe otra cosa encima, y un programa de recuperación puede rescatarlo. Esta herramienta llena el espacio libre con ceros y luego lo libera. Los archivos del disco no se tocan.</translation>
    </message>
    <message>
        <source>%1 to erase. This can take a long time on a large or slow drive. On flash drives and SSDs a few leftover blocks can survive, because the drive moves data around by itself.</source>
        <translation>%1 por borrar. Puede tardar mucho en un disco grande o lento. En memorias USB y SSD pueden quedar algunos bloques, porque el disco mueve los datos por su cuenta.</translation>
    </message>
</context>
</TS>
