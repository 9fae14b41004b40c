/* Do not change, this code is generated from record types */


export interface PageParameter<A> {
    /**
     *
     * 分页的页数
     */
    page: number;
    /**
     *
     * 分页的大小
     */
    size: number;
    /**
     *
     * 根据结构中的字段进行排序
     */
    sort: string;
    /**
     *
     * 根据结构中的字段自定义的过滤条件
     */
    filters: A;
    /**
     *
     * 搜索关键词字段
     */
    keyword: string;
    /**
     *
     * 附加字段
     */
    [key: string]: any;
}
export interface Page<A> {
    items: A;
    page: number;
    size: number;
    max_page: number;
    total_pages: number;
    total: number;
    last: boolean;
    first: boolean;
    visible: number;
    error?: boolean;
    error_message?: string;
}
export interface SyncHistory {
    id: number;
    createdAt: string;
    updatedAt: string;
    /**
     *
     * 用户ID
     */
    userId: string;
    /**
     *
     * 设备ID，按照目前的设计，同用户只允许单用户同步，所以字段会被变更
     */
    deviceId: string;
    /**
     *
     * 设备型号
     */
    deviceModel: string;
    /**
     *
     * 当前同步状态下，同步联系人的总数
     */
    count: number;
}
export interface SyncStatus {
    id: number;
    createdAt: string;
    updatedAt: string;
    /**
     *
     * 用户ID
     */
    userId: string;
    /**
     *
     * 设备ID，按照目前的设计，同用户只允许单用户同步，所以字段会被变更
     */
    deviceId: string;
    /**
     *
     * 设备型号
     */
    deviceModel: string;
    /**
     *
     * 是否开启同步状态
     */
    enable: boolean;
    /**
     *
     * 同步的间隔
     */
    duration: number;
    /**
     *
     * 同步状态
     */
    status: "空闲中"|"同步中";
}
export interface ContactInfo {
    id: number;
    createdAt: string;
    updatedAt: string;
    /**
     *
     * 用户ID
     */
    userId: string;
    /**
     *
     * 设备ID，按照目前的设计，同用户只允许单用户同步，所以字段会被变更
     */
    deviceId: string;
    /**
     *
     * 设备型号
     */
    deviceModel: string;
    /**
     *
     * 同步的ID，标识当前的联系人属于那一次同步
     */
    syncHistoryId: number;
    /**
     *
     * 从设备上导出的联系人id，多个设备间可能重复
     */
    nativeId: string;
    /**
     *
     * 联系人信息
     */
    name: string;
    /**
     *
     * 电话号码，可能为多个
     */
    phones: string[];
}
export interface AutoSyncStatusRes {
    /**
     *
     * 是否开启自动同步
     */
    enable: boolean;
    /**
     *
     * 同步的间隔，以天数为单位
     */
    days: number;
    /**
     *
     * 同步的状态
     */
    status: "空闲中"|"同步中";
    /**
     *
     * 同步目标设备ID
     */
    syncTargetDeviceID: string;
    /**
     *
     * 最新同步时间
     */
    LatestSyncTime: string;
}
export interface AutoSyncStatusPutReq {
    /**
     *
     * 是否开启同步状态
     */
    enable?: boolean;
    /**
     *
     * 同步的间隔，以天数为单位
     */
    days?: number;
}
export interface SyncHistoryTimesRes {
    /**
     *
     * 当前自然月同步的次数
     */
    count: number;
}
export interface ExportContactReq {
    /**
     *
     * 导出类型
     */
    type: "excel"|"vcard";
    /**
     *
     * 联系人Id
     */
    contactIds: number[];
    /**
     *
     * 如果这个字段不为空，将导出到网盘中的路径，路径为当前用户home目录下的
     */
    netdiskPath?: string;
}
export interface ImportContactReq {
    /**
     *
     * 导入类型，对应 FormData 中 type 
     */
    type: "excel"|"vcard";
    /**
     *
     * 对应 FormData 中 file 
     */
    _file?: any;
    /**
     *
     * 对应 FormData 中 netdiskPath 字段 
     */
    netdiskPath?: string;
}
export interface ImportContactRes {
    /**
     *
     * 联系人名称
     */
    name: string;
    /**
     *
     * 联系人电话
     */
    phones: string[];
}
