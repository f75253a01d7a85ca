#pragma once
#include "app/langtable.h"
#include "common/foundlist.h"
#include "designer/blockdrag.h"
#include "forms/pacing.h"
#include "forms/ui_main.h"
#include "link/gateway.h"
#include "link/linkview.h"
#include "link/modbus.h"
#include "platform/installsettings.h"
#include "readers/paintledger.h"
#include "tools/ivcurve.h"
#include "upgrade/imagegrid.h"
#include "upgrade/imageload.h"
#include "upgrade/upgradetool.h"

#include <QPointF>
#include <QPointer>
#include <QRgb>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QMenu;
class QTimer;
class QTreeWidgetItem;

namespace pv {

class Workbook;
class Worksheet;

// The two VDE variants among the ReactivePowerMode values.
inline constexpr int kVdeWithQref = 2;
inline constexpr int kVde = 3;

// The console's one main window. Its controls are the typed members of
// ui::TForm_Main, built from the descriptions under src/forms/main/; the
// data members below are the state that the subsystems share (each starts
// at 0, false or empty unless its comment says otherwise). It owns the
// protocol object and is the link's view of the window.
// The installation's language table, ProgramFile("profile/LangTable.ZKR"),
// when it exists; else the shipped data folder's copy; else the
// installation's path (language.cpp).
QString LanguageTablePath();

class TForm_Main : public QWidget, public ui::TForm_Main, public LinkView {
    Q_OBJECT
public:
    explicit TForm_Main(QWidget *parent = nullptr);
    ~TForm_Main() override;

    // ---- shared state
    QTreeWidgetItem *TreeRoot = nullptr; // "Inverters", made at start-up
    quint8 CloseRequested = 0;  // 1: the communication cycle must stop
    quint8 KeepPortOpen = 0;    // 1: leave the port open when the cycle ends
    int CurrentPage = 0;        // index of the shown tab page, -1 after start-up
    quint8 LayoutEditMode = 0;  // 1: the page designer is on
    int Language = 0;           // 0 English, 1 German, 2 French
    int HideTab = 0;            // previous settings: 1 hides "Config" and "Ctrl"
    QString AccessCode;         // the page access code last entered
    QString AppDir;             // the program folder, with a trailing '/'
    pv::Modbus ModbusLink;      // the protocol object
    pv::FoundList FoundList;    // the known inverters, in rising ID order

    // Profile options (the profile's options file).
    int ReclosureTimeRate = 0; // 10 after start-up
    int ReactiveSignConvention = 0; // 0: "Ind+ ", 1: "Ind- "
    int CosPhiSet = 0;
    int InverterState = 0;
    quint8 ConstVoltShow = 0;
    int JapanUserSettingMode = 0;
    // The Japanese user-setting variant last applied (-1: the designed
    // layout), whose lists code the block's frequency rows.
    int JapanVariantInForce = -1;
    int VacProtectSet = 0;
    quint8 LanguageSelect = 0;
    quint8 StartUpTimeSelect = 0;
    int ShowAcMode = 0;
    int ShowAcTitle = 0;
    int ShowGsFacMode = 0;
    int ShowQofUMode = 0;
    int ReactivePowerMode = 0;
    int VersionShowDateCode = 0;
    int PowerMeterMode = 0;
    int ActivePowerMode = 0;
    int FanFailOption = 0;
    quint8 WritePermission = 0; // 1: writes locked ("Lock")
    int ScaleFactorWork = 0;
    int ScaleFactorPower = 0, ScaleFactorIdc = 0, ScaleFactorIac = 0;
    int ScaleFactorVoltage = 0, ScaleFactorEnergy = 0, ScaleFactorEnergyLog = 0;

    // Factors the readers scale by: 1, 100, 100, 10, 10 after start-up.
    int PowerScale = 0, IdcScale = 0, IacScale = 0, VoltageScale = 0, EnergyScale = 0;
    int EnergyLogScale = 0;

    // What the readers learnt about the inverter, and caches of the handlers.
    int PhaseCount = 0;
    int StringNumTotal = 0, StringNumPerMppt = 0;
    quint8 PowerSigned = 0;
    quint8 RemoteOn = 0;
    quint16 Relay1AllMask = 0;
    // The relay (0, 1) whose mask word Relay1AllMask holds from a valid read
    // since the relay was chosen; -1 while none, and the "All" boxes wait.
    int Relay1AllMaskRelay = -1;
    quint16 ProtectMaskWord1 = 0, ProtectMaskWord2 = 0;
    // The lower and upper Q(U) voltages last typed in the VDE variant with
    // Qref (0.1 V); unset until such a write, so the reader never shows a
    // value that nobody entered.
    std::optional<int> QofUUmin, QofUUmax;
    int FanDutyCache = 0;
    // Relay 1's mode as the dry-contact test found it, per slave ID, kept
    // until the test's end has put it back.
    std::array<std::optional<quint16>, kIdTableSize> DryContactSavedMode{};
    int CommProtectMode = 0, CommProtectSubMode = 0;
    // The window kind each shadow-MPPT slot's mode box last chose
    // (0 predefined, 1 custom).
    std::array<int, 3> ShadowMpptMode{};
    quint8 BypassPid = 0;

    // Country names by code, and the same names in the country box's order.
    std::array<QString, 512> CountryNameTable;
    std::array<QString, 512> SortedCountryNames;
    std::array<int, 512> SortedCountryIndex{};
    int LogicCountryCount = 0;

    // The pixels of the two tool-bar icons, [x][y], saved at start-up for
    // their hover effect.
    std::array<std::array<QRgb, 48>, 47> AutoIdHoverPixels{};
    std::array<std::array<QRgb, 48>, 47> QuarterLogHoverPixels{};

    // The layout-edit popup menu; it pops up by itself only in layout-edit mode.
    QMenu *ScrollPopMenu = nullptr;
    bool ScrollPopMenuAutoPopup = false;
    // ---- layout-edit mode by mouse and its menu (designer/layoutedit.cpp,
    // designer/popupmenu.cpp)
    BlockDrag Drag;
    // The mouse over the free area of pages 1 to 4, in any mode.
    void Scroll_PageMouseMove(int x, int y);
    // A block's title label (x, y in its coordinates): a press brings the
    // block to the front and starts a drag, a move drags it, a double click
    // takes it off its page; only in layout-edit mode. A release ends the
    // drag in any mode.
    void Label_MouseDown(QWidget *label, int x, int y);
    void Label_MouseMove(QWidget *label, int x, int y);
    void Label_MouseUp();
    void Label_DblClick(QWidget *label);
    // A menu item chosen: the row of its tag; an unknown tag does nothing.
    void Pop_Click(int tag);
    // The menu's check marks as the members stand.
    void RefreshPopMenuChecks();
    // 2,000 ms, disabled; its tick does nothing.
    QTimer *Timer_Record = nullptr;

    // ---- lifecycle
    // Start-up, run once when the window is first shown.
    void FormShow();
    void CollapseBlocks();
    // Close: stop the cycle, save the page layout, the profile's options and
    // the previous settings.
    void FormClose();
    // Scrolls the seven page scroll boxes to their origin.
    void ResetScrollPages();
    // The communication cycle holds one for as long as it runs.
    class CycleScope {
    public:
        explicit CycleScope(TForm_Main &window);
        ~CycleScope();
        CycleScope(const CycleScope &) = delete;
        CycleScope &operator=(const CycleScope &) = delete;

    private:
        TForm_Main &m_window;
    };
    bool CycleRunning() const { return m_cycleDepth > 0; }
    // Long work run outside the cycle (the ID scan of the upgrade page)
    // holds one.
    class WorkScope {
    public:
        explicit WorkScope(TForm_Main &window) : m_window(window) { ++m_window.m_workDepth; }
        ~WorkScope() { --m_window.m_workDepth; }
        WorkScope(const WorkScope &) = delete;
        WorkScope &operator=(const WorkScope &) = delete;

    private:
        TForm_Main &m_window;
    };
    // The cycle, an Auto ID step, an upgrade or other long work is running.
    // A close asked for meanwhile sets the stop check, which ends that work
    // within moments, and the window closes once it has returned, so nothing
    // is torn down under it.
    bool LongWorkRunning() const;

    // ---- previous-settings file (previoussettings.cpp)
    // 0 read; 1 no file at path; 2 the file was refused (too large, a
    // folder, unreadable, no usable line: said in the event log and the
    // status bar). Nothing changed unless 0.
    static int LoadPreviousSet(TForm_Main *window, const QString &path);
    // 0 written; 1 no file at path (nothing written, no file made); 2 the
    // write failed, the file as it was. *reason (when given) says why.
    static int SavePreviousSet(TForm_Main *window, const QString &path, QString *reason = nullptr);

    // ---- inverter tree (invertertree.cpp)
    // Tree node pictures: the root, an inverter, the selected inverter.
    enum TreeImage { TreeImageRoot = 0, TreeImageInverter = 1, TreeImageSelected = 2 };
    static int TreeNodeImage(const QTreeWidgetItem *node);
    static void SetTreeNodeImage(QTreeWidgetItem *node, int image);
    // One child per known inverter ("ID:005"), then the first selected.
    void BuildIdTree();
    // Selects the first known inverter and marks tree node index; nothing
    // when index is not below the number of known inverters.
    void ExeSelectInv(int index);
    // Deletes the inverter nodes, scans ScanStartId..ScanEndId and rebuilds
    // the found list and the tree, whatever the scan found.
    void RebuildTree();
    // Double click: selects the clicked inverter with its own baud index.
    void TreeViewDblClick();
    // Takes the scan range from the edits; rescans at once with the port
    // kept open, otherwise queues code 600.
    void Btn_ScanIDClick();
    // Range checks on leaving the edits.
    void Edit_StartIDExit();
    void Edit_EndIDExit();

    // ---- language table, flags and user guide (language.cpp, langtable.cpp)
    // Translates the window into Language 1 or 2 from LanguageTablePath().
    void LanguageChange(int language);
    // The same from the table at path: every Tag-1 label and radio, in
    // creation order, takes its row's field language; a caption not in the
    // table adds "<caption> Search Error" to the event log. A missing table
    // changes nothing; a damaged one adds one event-log line naming it.
    void ApplyLanguageTable(int language, const QString &path);
    // The flags: Language 0, 1 or 2, saved, then the window closes and the
    // console starts again once it has (RestartProgram).
    void Image_Country_USAClick();
    void Image_Country_GenmanClick();
    void Image_Country_FrenchClick();
    void ChooseLanguage(int language);
    // Starts the console's own executable with its arguments; false, with a
    // message, when it could not start.
    bool RestartProgram();
    // Opens ProgramFile("LYR_Guide.pdf"), written from the built-in guide
    // first when no file is there.
    void Btn_HelpClick();

    // ---- calls into neighbouring subsystems
    // Writes the shown page's layout in layout-edit mode (designer/pagelayout.cpp):
    // 1 when its file is there but could not be written (after the message),
    // else 0.
    int SaveCurrentPageLayout();
    // Writes the profile's options back into an existing file when flag is 1
    // (designer/monitorset.cpp).
    static int SaveMonitorSet(TForm_Main *window, const QString &path, int flag);
    // In layout-edit mode, the options into the layout-edit profile's file,
    // as soon as the designer changes one (designer/monitorset.cpp).
    void SaveDesignerOptions();
    // In layout-edit mode with a profile chosen, the shown page and the
    // options into the layout-edit profile, before that profile is left for
    // another one, the upgrade page or the Auto-ID page
    // (designer/pagelayout.cpp).
    void KeepDesignerWork();
    // Files dropped on the window (filedrop.cpp).
    void OnDropFiles(const QStringList &files);

    // ---- the upgrade page (upgradepage.cpp); the engine does the work
    // Gives the engine the link's open port and binds its output to the page
    // (the page entry).
    void ConnectUpgradeEngine();
    // The engine outlives the window: it lets go of the link and the page.
    void DisconnectUpgradeEngine();
    void Btn_LoadHEXClick();
    // Loads the image named in Edit_HEXPath: 0 loaded or refused by the
    // loader, 1 a bus check, the logger search or the transport refused it.
    int LoadFirmwareFile();
    void Btn_UpgradeStartClick();
    // Toggles the device of a grid row (1 and on) when column is 1.
    void Grid_DevDblClick(int row, int column);
    bool UpgradeRunning() const { return m_upgradeRunning; }
    // The image of the last load, as the runs program it.
    FirmwareImage UpgradeImage;
    bool UpgradeImageIsBin = false;

    // ---- communication cycle (commloop.cpp) and executor (executor.cpp)
    // A poll-group reader: the protocol object and the stop flag in, 0 to go
    // on, anything else ends the cycle.
    using PollReader = std::function<int(Modbus &, quint8 stopFlag)>;
    // The readers of a pass, in their fixed order.
    std::vector<PollReader> PollReaders;
    // What the reader steps have painted (readers/readerengine.cpp).
    readers::PaintLedger ReaderPaints;
    // Runs passes until a reader, the keep-alive, the executor or the stop
    // flag ends it. 0: ended with KeepPortOpen set (port left open);
    // 1: ended and closed by ClosePortCleanup. Called while a cycle runs, it
    // asks the running cycle to restart from its entry state and returns 0.
    int CommLoop();
    // Asks the running cycle to start again from its entry state once the
    // current pass has stopped; the stack does not grow.
    void RequestCycleRestart();
    // The pending command, run at the end of a pass: 0 go on, 1 end the cycle.
    static int ExecuteCommand(TForm_Main *window);
    // ---- opening and closing a connection (connection.cpp)
    // Prepares the ticked transport and runs the cycle until it ends.
    void OpenPortClick();
    // Recording off, the buttons reset, the transport released; 0.
    int ClosePortCleanup();
    void Radio_ComWifiClick();
    void Radio_ComRS485Click();
    void Radio_ComBLEClick();
    void Radio_PLC_SelectCOMClick();
    void Radio_PLC_SelectIPClick();
    // Refills the serial-port box with the ports of this computer.
    void Combo_COMEnter();
    // Status panel 8: sign convention, cos-phi step and the write lock.
    void RefreshLockPanel();

    // ---- handlers
    void ClosePortClick();
    // Paints the label of a command just queued red (nullptr: the command
    // has none) and remembers the colour it had, so that a command nothing
    // performs leaves the label as the last read painted it.
    void MarkPendingLabel(QWidget *label);
    QPointer<QWidget> PendingLabel;
    quint32 PendingLabelColour = 0;
    // The firmware icon: the upgrade page alone, the cycle ended with the
    // port kept open (firmwarepage.cpp).
    void Image_FirmwareClick();
    void Timer_RecordTimer();

    // ---- tree, clock and temperature-check commands (executor_tree.cpp)
    // Queue codes 400 (label red), 1250 (log view cleared) and 3584.
    void Image_SyncClockClick();
    void Btn_CheckDiffT_RunClick();
    void Btn_P3_SyncClockClick();
    // Connects the tree, the scan range and these commands' controls.
    void connectTreeControls();
    // Creates the temperature-difference report file with its header line;
    // an existing file is left alone. 0 written, 1 not (tempdiffreport.cpp).
    static int WriteDiffTReportHeader(TForm_Main *window, const QString &fileName, QString *error = nullptr);

    // ---- service workbook (tools/pageexport.cpp, tools/serviceworkbook.cpp)
    // The "RMA Log" sheet, workbook's sheet 1: the header cells and every
    // block of PageExportBlocks at its base row. Returns 0.
    static int ExportPageToExcel(TForm_Main *window, Workbook &book);
    // One block's labels, checked radio buttons and group-box labels at the
    // rows below base that their Tags give; the column-A cells written.
    static int ExportBlockToExcel(const QWidget *block, Worksheet *sheet, int base);
    // The current slave's service history into column band index of the six
    // sheets ("Information", "Error code", "Kvf", "Quarter", "Max Record",
    // "Event" at positions 1 to 6). 0 all written; 1 stopped (transport
    // failure, a counter page of another counter, an error record without a
    // valid reply), with one event-log line; later sheets stay empty.
    static int ExportInverterReportToExcel(TForm_Main *window, Workbook &book, int index);

    // ---- profiles, pages and access codes (profilechoice.cpp, designer/*.cpp)
    quint8 ActiveSlopeShow = 0; // profile option that only passes through
    // A profile picked in Combo_SelectMode (user change only).
    void Combo_SelectModeChange();
    // The page control's page change (user change, and the profile choice).
    void PageControlChange();
    // The seven layout pages' tabs as the mode shows them: all in layout-edit
    // mode, else the Main page, "Config" and "Ctrl" unless HideTab is 1, and
    // none of the designer's further pages.
    void ShowLayoutTabs();
    // A tool page (firmware or Auto ID) alone: the cycle ends at its next
    // check with the port kept open, recording ends with it, and no profile
    // is chosen until the user picks one again.
    void ShowToolPage(QWidget *page);
    // 1 when a page access code is in force or entered now, else 0 after
    // "Password Error".
    int CheckAccessCode();
    // Asks for a code with the input box and keeps the answer in AccessCode;
    // its slot, or 0 (wrong, cancelled, or the door shut after wrong ones).
    int AskAccessCode();
    AccessCodeGate AccessGate;
    // The profile box's entry that the last completed choice chose.
    int ChosenProfileIndex = -1;
    // The scroll box of layout page 0 to 6, nullptr for any other index.
    VclScrollBox *PageScrollBox(int index) const;
    // 0 read; 1 no file at path; 2 the file was refused (said in the event
    // log and the status bar). Nothing changed unless 0.
    // beforeApplying runs once the file has been read and before its options
    // are applied: not at all for a missing or refused file.
    static int LoadMonitorSet(TForm_Main *window, const QString &path,
                              const std::function<void()> &beforeApplying = {});
    // The blocks' heights and positions from a page layout file; 0 read,
    // 1 no file at path, 2 refused (said as for LoadMonitorSet); nothing
    // changed unless 0.
    int LoadLayout(const QString &path);
    // The blocks of a page layout file as seen from page; 0 written, 1 no
    // file (after "No found Setting File") or not written (after "Unable to
    // write to ..."; the file is left as it was).
    int SaveLayout(const QString &path, const VclScrollBox *page);
    // Reads SettingFilePath and shows its blocks on the current page.
    void LoadLayoutForCurrentPage();
    // Connects the profile box and the page control.
    void connectProfileControls();
    // Binds the title labels and pages 1 to 4 to the handlers above and
    // builds the popup menu.
    void connectLayoutEdit();

    // ---- readers (src/readers: readerengine.cpp, reader_*.cpp, pollorder.cpp)
    // The raw DC input current words summed over one pass (inputs 1 to 12).
    quint32 InputCurrentSum = 0;
    // The output voltage captions and the 21 engineering labels of the
    // three output blocks: -1 "Voltage", 0 "Voltage(L-N)", 1 "Voltage(L-L)",
    // all three with the engineering labels hidden; 2 "Voltage(L-N)" with
    // them shown; any other value changes nothing.
    void ApplyAcVoltageCaptions(int mode);

    // ---- Modbus TCP gateway (gatewayserver.cpp, executor_gateway.cpp)
    // "Create Server": listens on the gateway port and accepts clients; a
    // second start while the server runs is ignored.
    void StartServer();
    // Relays outside Modbus TCP clients' requests through the pending-command
    // slot; stopped and joined when the window closes.
    pv::Gateway ModbusGateway{ModbusLink, GatewayServer()};

    // The remote on/off switch picture, copied from its hidden ON or OFF
    // template (handlers_main.cpp).
    void ShowRemoteSwitch(bool on);

    // ---- PV-array wiring view (readers/reader_wiring.cpp)
    static constexpr int kStrings = 64, kDcInputs = 16;
    static constexpr int kSwitchPictureWidth = 60, kSwitchPictureHeight = 20;
    static constexpr int kLayout18Strings = 16384, kLayoutSwitchBox = 4096;
    // String n switched on / reporting a fault; the string count of each DC
    // input; the layout word (the model word of the last valid read).
    std::array<quint8, kStrings> StringEnabled{}, StringFault{};
    std::array<quint8, kDcInputs> WiringBytes{};
    int WiringLayout = 0;
    // Draws every switch picture and string label from the members and
    // places those of the layout. 0.
    int RefreshPvArrayWiring();
    void LayoutPvArrayMppt(int count, int row, int firstTag);
    void LayoutPvArraySwitchBox();
    void LayoutPvArray18Strings();
    // The template's rectangle (0, 0)-(60, 20) into the picture.
    void DrawPvSwitchImage(VclImage *image, bool on);
    // Queues code 944 for the string of the picture (its Tag - 101).
    void Image_StringSwitchClick(QWidget *sender);
    // Code 944 has the busy dialog up until the view has drawn the string's
    // new state (or the pass ended without the view).
    bool StringSwitchWaiting = false;
    void CloseStringSwitchWait();

    // ---- window chrome (windowchrome.cpp)
    // 1,000 ms, stopped; its Tag counts the ticks of the record icon.
    QTimer *Timer_Datalog = nullptr;
    void Timer_DatalogTimer();
    // Header gradient, right-edge controls, and the 800 x 600 minimum.
    void FormResize();
    // The left panel between 140 and 5 pixels.
    void Label_LeftDownRetractClick();
    // The header between 75 pixels with a border and the full-screen view (F11).
    void Label_TopRetractClick();
    // Shows the window maximised on its screen, with or without a window
    // manager.
    void ShowMaximizedOnScreen();
    // Every label caption of the window into the event log, for translators.
    void Btn_PrintLabelClick();
    // "Clean All" of the user poll blocks: the rows' address, type and value
    // edit become empty; nothing is sent.
    void Btn_Poll1CleanAllClick();
    void Btn_Poll2CleanAllClick();
    void Btn_Poll3ClearAllClick();
    void Btn_Poll4ClearAllClick();

    // ---- setting handlers and logic-country table (settingsbinder.cpp, logiccountry.cpp)
    // Flag n: the inverter allows country code n.
    std::array<quint8, 320> LogicCountryFlags{};
    // The codes whose names have two characters or more, ascending; the
    // first LogicIdIndexCount are valid.
    std::array<int, 512> LogicIdIndex{};
    int LogicIdIndexCount = 0;
    // Reads the current slave's country flags (IR 41269 x20), reloads the
    // table from the program folder's logic-country file and refills both
    // country boxes. 0 done; 1 the flags were not read (nothing changed).
    // Mode 1 reads the flags of the Auto-ID slots that took their ID and
    // speed, in slot order, until one answers; that inverter stays the
    // current slave.
    int LoadLogicCountries(int mode = 0);
    // Fills CountryNameTable, LogicCountryCount and LogicIdIndex from
    // folder/LogicID.ZKR with the current flags; a missing file leaves entry
    // 0 "NONE" and the others empty. Always 0.
    int LoadLogicIdFile(const QString &folder);
    // The name of a country code as shown: without its line end; a code
    // beyond the table gives "Unknown (<code>)".
    QString CountryNameShown(int code) const;

    // ---- Auto ID wizard (tools/autoidwizard.cpp, tools/autoidcountry.cpp,
    // tools/snidimport.cpp): runs from its page's buttons with the cycle
    // ended and the port kept open.
    // The inverter amount of the last scan (1..32): the rows in use.
    int AutoIdAmount = 0;
    // Step 3 and 4 per slot: 0 not handled, 1 done, 2 read back wrong, 3
    // the commissioning log not written.
    std::array<int, Modbus::kScanEntries> AutoIdCountryStatus{};
    void Image_AutoIDClick();
    // Enter in the amount field scans, as the scan button does.
    void Edit_AutoID_InvNumKeyDown(int key);
    void Btn_AutoID_ScanInvClick();
    // False when the port failed (said once).
    bool Btn_InvestInvIDClick();
    void Btn_AutoID_SetIDClick();
    void Btn_AutoID_GetModelNameClick();
    void Btn_AutoID_SetCountryClick();
    void Btn_AutoID_MaxApparentPowClick();
    void Btn_Load_ID_SNClick();
    void Btn_ShowScanPLCClick();
    // The step-2 speed box and its heads for baud rates (RS-485) or the data
    // logger's carriers.
    void SetAutoIdSpeedWording(bool carrier);
    // Appends one record to DataLog/SN_ID_Country.csv of the program folder,
    // with its header when the file is new. 0 written; 1 not.
    int AppendSnIdCountryLog(const QString &serial, int id, const QString &country);
    // True while a wizard step runs: no other starts meanwhile.
    bool AutoIdStepRunning() const { return m_autoIdRunning; }

    // ---- data recording (datarecording.cpp, tools/datalog.cpp)
    // The record button: starts data recording into a new file of the
    // "DataLog" folder, or stops it.
    void Image_DataLogClick();
    // Recording off: both timers stopped, the tabs as the profile choice and
    // the hidden-tabs flag set them (all seven in layout-edit mode).
    void StopDataRecording();
    // Creates fileName, never over an existing file, with the header of the
    // catalogue blocks visible now; the rows of that file keep these columns.
    // 0 written; 1 not (error says why).
    static int WriteDataLogHeader(TForm_Main *window, const QString &fileName, QString *error = nullptr);
    // Appends one row of the values shown (the cycle calls it once a pass
    // while recording). 0 written; 1 the file could not be written: the
    // recording is stopped with a message, the file keeps its rows.
    static int WriteDataLogRow(TForm_Main *window, const QString &fileName, int slaveId);
    // The file whose header was written last, and its blocks (catalogue indices).
    QString DataLogHeaderFile;
    std::vector<int> DataLogHeaderBlocks;

    // ---- IV curve (tools/ivcurvepage.cpp; the sweep is executor code 9936,
    // app/executor_ivcurve.cpp)
    // The last complete measurement; a sweep replaces it whole when it
    // completes, and one that fails leaves it as it was.
    IvMeasurement IvCurve;
    // Series and legend labels of the strings whose input is checked are
    // shown, the others hidden; the axes follow what is shown.
    void Check_IV_Curve_DCClick();
    // The read-outs: the value under a viewport position of the chart.
    void Chart_IV_CurveMouseMove(const QPointF &pos);
    void Chart_PV_CurveMouseMove(const QPointF &pos);
    // The exports into DataLog/IV_Curve_ID<id>_MMDD_HHMM.csv or .xlsx (UTC);
    // a later export of the same minute takes "_2", "_3", ...
    void Btn_IVCurve_CSVClick();
    void Btn_IVCurve_ExcelClick();
    // The sweep's drawing: every series emptied; string s drawn whole into
    // series s + 1 of both charts.
    void ClearIvCharts();
    void DrawIvString(const IvMeasurement &m, int s);
    // Both exports on or off.
    void EnableIvExports(bool on);

    // ---- MPP mode block (readers/reader_serialpanel.cpp)
    // The MPP trackers in use (StringNumTotal / HR 822), and the count the
    // block's picture was last drawn for.
    int MppCount = 0, MppCountDrawn = 0;
    // Rebuilds the tracker choices and the input labels when the input count
    // has changed, and redraws the picture when the tracker count has. 0.
    int RefreshStringNumSet();
    // Calls RefreshStringNumSet; no control is bound to it.
    void Button3Click();

    // The last status-bar panel, where the window says what the user must
    // know of (failed writes, the scan's progress).
    static constexpr int MessagePanel = kMessagePanel;

    // ---- LinkView
    void setStatusPanel(int index, const QString &text) override;
    void markValuesStale() override;
    // These labels show "??" in red, whatever colour their values have,
    // until their next value brings that colour back.
    void markStale(const QSet<QLabel *> &labels);
    void reviveValues() override;
    void logLine(LinkLog log, const QString &line) override;
    bool debugBlockShown() const override;
    void setCloneProgress(const QString &text) override;
    bool bridgeConnectHeld() override;

    void setVisible(bool visible) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    std::array<QLabel *, 6> positionLabels() const;
    std::array<QLabel *, kDcInputs> rowLabels() const;

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void FormCreate();
    // Start-up steps 12 and 14: title bars, backgrounds, hover backups.
    void DrawTitleImages();
    void SaveHoverPixels();
    // Every label of the window painted in colour from shows "??" in
    // colour to; those marked stale one by one wait for their next value.
    void MarkLabels(quint32 from, quint32 to);
    // Every blue value keeps its text in the default colour until the next
    // value is written into it (the link is gone).
    void MarkValuesNotLive();

    int runCycle();
    void waitBridgeReady();
    // The bridge program the console started has ended: it is started again,
    // tries doubling from 0.5 s up to 8 s apart, until it says ready. True
    // while it is gone (the pass polls nothing).
    bool bridgeGone();
    // Takes note of the bridge program's end without waiting; true while it
    // is gone.
    bool bridgeEnded();
    bool m_bridgeGone = false;
    bool m_bridgeToStart = false;
    int m_bridgeBackoffMs = 0;
    qint64 m_bridgeRetryAtMs = 0;
    void connectConnectionControls();
    // The first known inverter on a serial transport, or the notice that
    // none is known.
    void selectFirstInverter();
    void connectChrome();
    void connectLanguageControls();
    LanguageTableModel m_languageTable;
    // A flag was clicked: start the console again once the window has closed.
    bool m_restartAfterClose = false;
    void untickLinkRadios();
    void untickLoggerRadios();
    // The open and close buttons and the transport radios, for a connection
    // that stands (open) or not.
    void showConnectionOpen(bool open);
    int runPass();

    void connectUpgradePage();
    void clearUpgradeView();
    // Shows what a load read and decided; false when the loader refused it.
    bool takeImageLoad(const ImageLoad &load, const char *errorText);
    int loadFirmware();
    void lockUpgradePage(bool locked);
    void showUpgradeResult(int status);
    std::unique_ptr<UpgradeSink> m_upgradeSink;
    ImageGridModel m_imageGrid;
    bool m_upgradeRunning = false;
    void connectAutoIdControls();
    void connectIvCurveControls();
    // The five controls of wizard row r (1..32).
    struct AutoIdRow {
        QLineEdit *sn, *id, *speed, *model;
        QLabel *check;
    };
    AutoIdRow autoIdRow(int r) const;
    void setAutoIdStatus(const QString &text, bool failure = false);
    // A step's port failed: said once, whatever the step had still to do.
    void reportAutoIdLinkFailure();
    // The text of a slot's speed code in the current mode.
    QString autoIdSpeedText(int code) const;
    // Rows 1..count show their slots' serial number, ID and speed.
    void showAutoIdSlots(int count, bool withIds);
    bool readCountryFlags();
    // The result labels of the slots that steps 3 and 4 handled, by their
    // status; true when all of them are done.
    bool showAutoIdResults(const std::function<QString(int)> &textOf);
    bool m_autoIdRunning = false;

    bool m_started = false;
    int m_cycleDepth = 0;
    int m_workDepth = 0;
    bool m_restartRequested = false;
    // Runs while a close waits for long work to return.
    QTimer *m_closeRetry = nullptr;
    // The cycle's paints, paced (on while it runs).
    PaintPacer *m_paintPacer = nullptr;
    // Where the next pass begins in PollReaders (see runPass).
    size_t m_firstReader = 0;
};

// The main window, set by the program entry.
extern TForm_Main *Form_Main;

// Globals of the shell: the profile or settings file of the next load or
// save, the pass counter of the communication cycle, and the data-recording
// state.
extern QString SettingFilePath;
extern int PollRoundCounter;
extern quint8 ReportingActive;
extern int ReportRowCount;
extern QString DataLogFileName;

} // namespace pv
