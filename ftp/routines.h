// Command routines of the engine's handler tables (private to the engine).
#pragma once

#include "ftp/command_table.h"
#include "ftp/listing.h"

#include <string>

namespace quay::ftp {

// commands.cpp: login, folders, parameters, OPTS.
void CmdUser(TCommand&);
void CmdPass(TCommand&);
void CmdNotImplemented502(TCommand&);
void CmdNotImplemented550(TCommand&);
void CmdUnrecognised(TCommand&);
void CmdCwd(TCommand&);
void CmdCdup(TCommand&);
void CmdQuit(TCommand&);
void CmdRein(TCommand&);
void CmdType(TCommand&);
void CmdStru(TCommand&);
void CmdMode(TCommand&);
void CmdAllo(TCommand&);
void CmdRest(TCommand&);
void CmdRnfr(TCommand&);
void CmdRnto(TCommand&);
void CmdDele(TCommand&);
void CmdRmd(TCommand&);
void CmdMkd(TCommand&);
void CmdPwd(TCommand&);
void CmdNoop(TCommand&);
void CmdSize(TCommand&);
void CmdClnt(TCommand&);
void CmdOpts(TCommand&);
void CmdOptsMlst(TCommand&);
void CmdOptsModeZ(TCommand&);
void CmdOptsUtf8Dash(TCommand&);
void CmdOptsUtf8(TCommand&);

// data_port.cpp: preparing the data channel.
void CmdPort(TCommand&);
void CmdEprt(TCommand&);
void CmdPasv(TCommand&);
void CmdSpsv(TCommand&);
void CmdEpsv(TCommand&);
void CmdAbor(TCommand&);

// transfer.cpp: transfers and listings.
void CmdRetr(TCommand&);
void CmdStor(TCommand&);
void CmdStou(TCommand&);
void CmdAppe(TCommand&);
void CmdList(TCommand&);
void CmdNlst(TCommand&);
void CmdMlsd(TCommand&);
void CmdMlst(TCommand&);

// help_site.cpp: FEAT, HELP, SYST, STAT, SITE.
void CmdFeat(TCommand&);
void CmdMdtm(TCommand&);
void CmdMfmt(TCommand&);
void CmdHelp(TCommand&);
void CmdSyst(TCommand&);
void CmdStat(TCommand&);
void CmdSite(TCommand&);
void CmdSiteHelp(TCommand&);
void CmdSiteInvalid(TCommand&);
void CmdSiteNotImplemented(TCommand&);
void CmdSiteDirstyle(TCommand&);
void CmdSiteZone(TCommand&);
void CmdSiteUtime(TCommand&);
void CmdSiteChmod(TCommand&);

// Shared helpers.
std::string ResolveParam(TCommand& cmd);
void CloseDataChannel(TCommand& cmd);
// Sets the listing object's format, switches and total line for this connection.
void PrepareListing(TCommand& cmd, TFTPListOutput& out, const std::string& switches);

}  // namespace quay::ftp
